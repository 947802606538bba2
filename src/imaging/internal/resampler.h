// Internal: Resampler scales a picture that arrives row by row, top to bottom, onto a
// dw x dh Image with the bilinear filter, holding only the few horizontally resampled rows
// the next destination row needs. A Resampler is used by one thread at a time.
#pragma once
#ifndef DAVSITE_INTERNAL_DAVSITE_IMAGING
#error "internal to davsite_imaging: include it from the module's own sources only"
#endif

#include <cstdint>
#include <vector>

#include "imaging/image.h"
#include "internal/weights.h"

namespace davsite::imaging {

class Resampler {
 public:
  // spanW x spanH is the picture's extent in source pixels (weights.h): sw x sh unless the
  // source was shrunk to a size that is not whole.
  // REQUIRES: sw, sh, dw, dh >= 1; sw - 1 < spanW <= sw, sh - 1 < spanH <= sh.
  Resampler(int sw, int sh, int dw, int dh, double spanW, double spanH);
  Resampler(int sw, int sh, int dw, int dh) : Resampler(sw, sh, dw, dh, sw, sh) {}

  // Returns the buffer the next source row is written into: sw pixels of 16-bit
  // premultiplied RGBA (see kernels.h).
  float* row() { return row_.data(); }

  // Takes the source row written into row() (rows arrive in order 0, 1, ...). Writes every
  // destination row whose taps are then complete.
  void PushRow();

  // Returns the destination image. REQUIRES: all sh rows were pushed.
  Image Finish();

 private:
  int dw_, dh_;
  AxisWeights horizontal_;
  AxisWeights vertical_;
  int ring_rows_;            // rows kept: the longest vertical tap span
  std::vector<float> row_;   // the incoming row, zero-padded to the horizontal reach
  std::vector<float> ring_;  // ring_rows_ rows of 4 * dw floats; source row y at y % ring_rows_
  std::vector<float> acc_;   // 4 * dw vertical sums
  std::vector<const float*> tap_rows_;
  int next_src_ = 0;  // next source row to arrive
  int next_dst_ = 0;  // next destination row to write
  Image out_;
};

}  // namespace davsite::imaging
