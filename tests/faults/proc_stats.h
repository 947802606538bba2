// What /proc tells about a running process: its resident memory and open descriptors.
//
// Thread-safety: pure functions of the system's state.
#pragma once

#include <sys/types.h>

namespace davsite::faults {

struct ProcStats {
  long rss_kib = -1;  // VmRSS in KiB; -1 when the process is gone
  int fds = -1;       // entries of /proc/<pid>/fd; -1 when the process is gone
};

// Returns the resident memory and the number of open descriptors of pid.
ProcStats ReadProcStats(pid_t pid);

}  // namespace davsite::faults
