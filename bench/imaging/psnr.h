// The peak signal-to-noise ratio of two pictures of one size, over red, green and blue
// (alpha is left out), in dB; 99 when they are equal.
#pragma once

#include <cmath>
#include <cstddef>

#include "imaging/image.h"

namespace davsite::bench {

inline double Psnr(const imaging::Image& a, const imaging::Image& b) {
  double se = 0;
  std::size_t n = 0;
  for (int r = 0; r < a.height(); ++r) {
    for (int x = 0; x < 4 * a.width(); ++x) {
      if (x % 4 == 3) continue;
      const double d = double(a.row(r)[x]) - double(b.row(r)[x]);
      se += d * d;
      ++n;
    }
  }
  return se == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / (se / static_cast<double>(n)));
}

}  // namespace davsite::bench
