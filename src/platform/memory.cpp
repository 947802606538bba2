#include "platform/memory.h"

#include <malloc.h>

namespace davsite::platform {

void TuneAllocator() {
  // Allocations below 64 MiB come from the heap, and up to 256 MiB of free heap top is
  // kept rather than returned to the system.
  mallopt(M_MMAP_THRESHOLD, 64 << 20);
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
}

}  // namespace davsite::platform
