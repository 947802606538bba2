// Stats: the image service's counters as the requests update them (see Counters in
// images.h for what each one counts).
//
// Thread-safety: atomic; Snapshot may run at any time.
#pragma once

#include <atomic>
#include <cstdint>

#include "components/images/images.h"

namespace davsite::images {

struct Stats {
  std::atomic<std::int64_t> made{0};
  std::atomic<std::int64_t> makeMicros{0};
  std::atomic<std::int64_t> shared{0};
  std::atomic<std::int64_t> peerWaits{0};
  std::atomic<std::int64_t> peerFound{0};
  std::atomic<std::int64_t> peerTimeouts{0};
  std::atomic<std::int64_t> sourceReads{0};
  std::atomic<std::int64_t> sourcesKnown{0};

  Counters Snapshot() const {
    auto v = [](const std::atomic<std::int64_t>& a) { return a.load(std::memory_order_relaxed); };
    return {v(made),      v(makeMicros),   v(shared),      v(peerWaits),
            v(peerFound), v(peerTimeouts), v(sourceReads), v(sourcesKnown)};
  }
};

}  // namespace davsite::images
