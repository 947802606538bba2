/*
 * Builds the default Limits with the miss rate taken from IMAGE_MISS_RATE, if set, and a burst of
 * six times that rate.
 */
#include "components/images/settings.h"

#include <charconv>
#include <cstdlib>
#include <string_view>

namespace davsite::images {

platform::Result<Limits> LimitsFromEnv() {
  Limits limits;
  int rate = kMissRate;
  const char* v = std::getenv("IMAGE_MISS_RATE");
  if (v != nullptr && *v != '\0') {
    const std::string_view text(v);
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), rate);
    // from_chars stops at the first character it cannot read, so without the check of end "10x"
    // would pass as 10.
    if (ec != std::errc() || end != text.data() + text.size() || rate < 0) {
      return std::unexpected(platform::Errorf("IMAGE_MISS_RATE={}: not a whole number of misses per second", text));
    }
  }
  limits.missesPerSecond = rate;
  limits.missBurst = 6.0 * rate;
  return limits;
}

}  // namespace davsite::images
