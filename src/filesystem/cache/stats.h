// What a cached client counts about its refresh cycles and its in-process copy, read by
// whoever reports it (the metrics listener), and the copy's default capacity.
// Thread-safety: as platform/stats.h.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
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
  // When the last cycle whose every walk completed ended, in seconds since the Unix epoch;
  // 0 until one did.
  std::atomic<double> last_success_unix{0};

  // Counts a cycle that ended after took; succeeded when every walk of it completed.
  void Completed(std::chrono::nanoseconds took, bool succeeded) {
    total_ns.Add(static_cast<std::uint64_t>(took.count() < 0 ? 0 : took.count()));
    last_ns.store(took.count(), std::memory_order_relaxed);
    if (succeeded) {
      const auto now = std::chrono::system_clock::now().time_since_epoch();
      last_success_unix.store(std::chrono::duration<double>(now).count(), std::memory_order_relaxed);
    }
    completed.Add();
  }
};

// The default capacity of the in-process copy: 64 MiB.
inline constexpr std::size_t kDefaultCopyBytes = std::size_t{64} << 20;

// The counters of the in-process copy.
struct LocalCopyStats {
  std::atomic<std::int64_t> hits{0};           // Find found a live entry
  std::atomic<std::int64_t> inserts{0};        // values kept
  std::atomic<std::int64_t> refused{0};        // values not kept: raced a report, untracked, too large, expired
  std::atomic<std::int64_t> evictions{0};      // entries dropped to stay under the capacity
  std::atomic<std::int64_t> invalidations{0};  // keys dropped by a report or a write of this process
  std::atomic<std::int64_t> flushes{0};        // times everything was dropped
  std::atomic<std::int64_t> bytes{0};          // bytes held now (estimated)
  std::atomic<std::int64_t> entries{0};        // entries held now
};

}  // namespace davsite::filesystem
