// Piecewise linear tables of encoder settings by JPEG quality.
#pragma once
#ifndef DAVSITE_INTERNAL_DAVSITE_IMAGING
#error "internal to davsite_imaging: include it from the module's own sources only"
#endif

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

namespace davsite::imaging {

// Returns the setting for quality (clamped to the first and last steps' qualities),
// interpolated between the two steps around it and rounded. REQUIRES: each step is an
// aggregate of two ints, a JPEG quality and a setting, and steps are ordered by quality.
template <typename Step, std::size_t N>
int Interpolate(const Step (&steps)[N], int64_t quality) {
  const auto& [first, firstSetting] = steps[0];
  const auto& [last, lastSetting] = steps[N - 1];
  const auto q = std::clamp<int64_t>(quality, first, last);
  for (std::size_t i = 1; i < N; ++i) {
    const auto& [q1, s1] = steps[i];
    if (q > q1) continue;
    const auto& [q0, s0] = steps[i - 1];
    return static_cast<int>(std::lround(s0 + double(s1 - s0) * double(q - q0) / double(q1 - q0)));
  }
  return lastSetting;
}

}  // namespace davsite::imaging
