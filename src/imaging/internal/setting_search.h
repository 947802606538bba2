// The search, per picture, for the encoder setting that is at least as close to the source
// as a target (the JPEG's closeness) in the fewest bytes, with a bounded number of encodes.
#pragma once
#ifndef DAVSITE_INTERNAL_DAVSITE_IMAGING
#error "internal to davsite_imaging: include it from the module's own sources only"
#endif

#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <string>

namespace davsite::imaging {

// One encode at a setting: its bytes and their closeness to the source (SSIM).
struct Trial {
  std::string bytes;
  double closeness = 0;
};

// Where to search: settings lowest..highest, a higher one closer to the source and larger;
// the first setting tried; how many encodes at most.
struct SearchSpace {
  int lowest = 0;
  int highest = 0;
  int start = 0;
  int tries = 1;
};

// Returns the bytes of the lowest setting tried whose closeness is at least target and
// whose size is below most, or std::nullopt when no setting tried was both (then the
// caller keeps what it measured the target on); or the encoder's error. The next setting
// is predicted from those tried, log(1 - closeness) being close to linear in the setting.
// Once the calling thread's deadline (platform/deadline.h) has passed no further setting is
// tried: the search answers with what the encodes so far found.
std::expected<std::optional<std::string>, std::string> SearchSetting(
    const SearchSpace& space, double target, std::size_t most,
    const std::function<std::expected<Trial, std::string>(int setting)>& trial);

}  // namespace davsite::imaging
