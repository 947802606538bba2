// The image service's settings that the environment may change.
//
//   IMAGE_MISS_RATE   new renditions one client may cause per second, a whole number
//                     (default 10; 0 turns the limit off); a client may cause six
//                     seconds' worth at once, enough for the images of a page.
//
// Thread-safety: reads the environment; safe while nothing changes it.
#pragma once

#include "components/images/images.h"
#include "platform/errors.h"

namespace davsite::images {

// Misses per second per client by default.
inline constexpr int kMissRate = 10;

// Returns the default Limits with IMAGE_MISS_RATE applied (the default when unset or
// empty). Fails, naming the variable and its value, when it is not a whole number.
platform::Result<Limits> LimitsFromEnv();

}  // namespace davsite::images
