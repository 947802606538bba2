// The number of cores this process may run on.
#pragma once

namespace davsite::platform {

// Returns the cores in the process's CPU affinity mask (what taskset or a container grants),
// or the machine's hardware threads when the mask cannot be read; at least 1.
int UsableCores();

}  // namespace davsite::platform
