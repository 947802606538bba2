#include "platform/memory.h"

#include <malloc.h>
#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "platform/cores.h"

namespace davsite::platform {

void TuneAllocator() {
  // Allocations below 64 MiB come from the heap, and up to 256 MiB of free heap top is
  // kept rather than returned to the system at every free.
  mallopt(M_MMAP_THRESHOLD, 64 << 20);
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
  // Every thread that allocates may otherwise get an arena of its own (up to eight per core),
  // and each arena keeps what its thread freed: with 64 handler threads that retention, not
  // the live data, made most of the resident memory after a burst of large requests.
  mallopt(M_ARENA_MAX, std::clamp(2 * UsableCores(), 2, 16));
  // What a burst left free goes back to the system a few seconds later, while requests in
  // between still reuse the heap as it is. The thread blocks every signal (it inherits the
  // mask in force when it is made), so that signals reach the threads meant to take them.
  sigset_t all, previous;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, &previous);
  std::thread([] {
    for (;;) {
      std::this_thread::sleep_for(std::chrono::seconds(5));
      malloc_trim(0);
    }
  }).detach();
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

}  // namespace davsite::platform
