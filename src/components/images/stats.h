// What the image service counts about its renditions, read by whoever reports it (the
// metrics listener). Thread-safety: as platform/stats.h.
#pragma once

#include "platform/stats.h"

namespace davsite::images {

struct ImageStats {
  // Renditions found in Valkey, and renditions that had to be made (a miss).
  platform::Counter hits;
  platform::Counter misses;
  // Renditions made, and the time of each making once admitted (decode, resample, encode).
  platform::Counter made;
  platform::LatencyHistogram render_time;
};

}  // namespace davsite::images
