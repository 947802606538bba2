#include "resampler.h"

#include <algorithm>

#include "kernels.h"

namespace davsite::imaging {

Resampler::Resampler(int sw, int sh, int dw, int dh)
    : sw_(sw), sh_(sh), dw_(dw), dh_(dh),
      horizontal_(MakeAxisWeights(dw, sw)),
      vertical_(MakeAxisWeights(dh, sh)),
      out_(Image::Allocate(dw, dh)) {
  // Taps are sorted, so a row's span runs from its first tap to its last.
  int span = 1;
  for (int y = 0; y < dh; ++y) span = std::max(span, vertical_.last[y] - vertical_.coords(y)[0] + 1);
  ring_rows_ = span;
  const std::size_t row = 4 * static_cast<std::size_t>(dw);
  ring_.resize(row * ring_rows_);
  acc_.resize(row);
  tap_rows_.resize(vertical_.taps);
}

void Resampler::PushRow(const int32_t* rgba16) {
  const std::size_t row = 4 * static_cast<std::size_t>(dw_);
  const int y = next_src_++;
  HorizontalPass(rgba16, horizontal_, ring_.data() + row * (y % ring_rows_));
  while (next_dst_ < dh_ && vertical_.last[next_dst_] <= y) {
    const int32_t* coords = vertical_.coords(next_dst_);
    for (int k = 0; k < vertical_.taps; ++k) {
      tap_rows_[k] = ring_.data() + row * (coords[k] % ring_rows_);
    }
    VerticalPass(tap_rows_.data(), vertical_.weights(next_dst_), vertical_.taps,
                 vertical_.inv[next_dst_], dw_, acc_.data(), out_.row(next_dst_));
    ++next_dst_;
  }
}

Image Resampler::Finish() { return std::move(out_); }

}  // namespace davsite::imaging
