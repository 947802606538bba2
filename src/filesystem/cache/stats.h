// What a cached client counts about its refresh cycles, read by whoever reports it (the
// metrics listener). Thread-safety: as platform/stats.h.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

#include "platform/stats.h"

namespace davsite::filesystem {

struct RefreshStats {
  // Cycles started and cycles whose three tasks have all ended.
  platform::Counter started;
  platform::Counter completed;
  // Total and last duration of the completed cycles, in nanoseconds.
  platform::Counter total_ns;
  std::atomic<std::int64_t> last_ns{0};

  void Completed(std::chrono::nanoseconds took) {
    total_ns.Add(static_cast<std::uint64_t>(took.count() < 0 ? 0 : took.count()));
    last_ns.store(took.count(), std::memory_order_relaxed);
    completed.Add();
  }
};

}  // namespace davsite::filesystem
