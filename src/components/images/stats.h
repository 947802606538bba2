// ImageStats: the image service's counters as its requests update them (see Counters in
// images.h for what most of them count), read by the service's Counts() and by whoever
// reports them (the metrics listener).
//
// Thread-safety: as platform/stats.h; Snapshot may run at any time.
#pragma once

#include <cstdint>

#include "components/images/images.h"
#include "platform/stats.h"

namespace davsite::images {

struct ImageStats {
  // Renditions found in Valkey, and requests that found none there (made here, taken from
  // another request or another instance).
  platform::Counter hits;
  platform::Counter misses;
  platform::Counter made;
  // The time of each making once admitted by the gate (decode, resample, encode).
  platform::LatencyHistogram renderTime;
  platform::Counter shared;
  platform::Counter peerWaits;
  platform::Counter peerFound;
  platform::Counter peerTimeouts;
  platform::Counter sourceReads;
  platform::Counter sourcesKnown;

  Counters Snapshot() const {
    auto v = [](const platform::Counter& c) { return static_cast<std::int64_t>(c.Value()); };
    return {.made = v(made),
            .shared = v(shared),
            .peerWaits = v(peerWaits),
            .peerFound = v(peerFound),
            .peerTimeouts = v(peerTimeouts),
            .sourceReads = v(sourceReads),
            .sourcesKnown = v(sourcesKnown)};
  }
};

}  // namespace davsite::images
