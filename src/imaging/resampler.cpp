/*
 * Scales a picture in one pass: the caller fills the row buffer and calls PushRow for each source
 * row in order, then Finish. Rows are resampled horizontally into a ring, and destination rows are
 * summed from it once their last tap arrives.
 */
#include "internal/resampler.h"

#include <algorithm>

#include "internal/kernels.h"

namespace davsite::imaging {

Resampler::Resampler(int sw, int sh, int dw, int dh, double spanW, double spanH)
    : dw_(dw),
      dh_(dh),
      horizontal_(MakeAxisWeights(dw, sw, spanW)),
      vertical_(MakeAxisWeights(dh, sh, spanH)),
      out_(Image::Allocate(dw, dh)) {
  int span = 1;
  for (int y = 0; y < dh; ++y) span = std::max(span, vertical_.end[y] - vertical_.begin[y]);
  ring_rows_ = span;
  const std::size_t row = 4 * static_cast<std::size_t>(dw);
  // Windows may reach past the source, so pixels beyond sw must stay zero.
  row_.assign(4 * static_cast<std::size_t>(std::max(sw, horizontal_.reach)), 0.0f);
  ring_.resize(row * ring_rows_);
  acc_.resize(row);
  tap_rows_.resize(vertical_.taps);
}

void Resampler::PushRow() {
  const std::size_t row = 4 * static_cast<std::size_t>(dw_);
  const int y = next_src_++;
  HorizontalPass(row_.data(), horizontal_, ring_.data() + row * (y % ring_rows_));
  // Destination row r needs source rows up to its last non-zero tap; the ring holds the
  // ring_rows_ most recent ones, which covers every row's taps.
  while (next_dst_ < dh_ && vertical_.last(next_dst_) <= y) {
    // Enlarging 2 rows to 4, source row 0 completes row 0 and source row 1 completes rows 1 to 3.
    const int r = next_dst_++;
    const int begin = vertical_.begin[r];
    const int count = vertical_.end[r] - begin;
    for (int k = 0; k < count; ++k) {
      tap_rows_[k] = ring_.data() + row * ((vertical_.first[r] + begin + k) % ring_rows_);
    }
    VerticalPass(tap_rows_.data(), vertical_.weights(r) + begin, count, vertical_.inv[r], dw_, acc_.data(),
                 out_.row(r));
  }
}

// Moves the picture out, so nothing may be pushed afterwards.
Image Resampler::Finish() { return std::move(out_); }

}  // namespace davsite::imaging
