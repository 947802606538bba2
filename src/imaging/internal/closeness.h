// Closeness of a decoded rendition to the picture it was encoded from: the mean structural
// similarity (SSIM) of their luma, with the usual 11-tap Gaussian window (sigma 1.5, edges
// clamped) and constants for 8-bit samples. Used to choose, per picture, the WebP or AVIF
// setting that is at least as close as the JPEG.
#pragma once
#ifndef DAVSITE_INTERNAL_DAVSITE_IMAGING
#error "internal to davsite_imaging: include it from the module's own sources only"
#endif

#include <vector>

#include "imaging/image.h"

namespace davsite::imaging {

class Closeness {
 public:
  // Holds what the measure needs of source (its luma and local means and variances), so
  // that each rendition measured costs three window passes rather than five.
  explicit Closeness(const Image& source);

  // Returns the mean SSIM (at most 1) of decoded against the source. REQUIRES: decoded
  // has the source's size.
  double Of(const Image& decoded) const;

 private:
  int w_;
  int h_;
  std::vector<float> x_;   // the source's luma
  std::vector<float> mx_;  // its local mean
  std::vector<float> vx_;  // its local variance (from sums kept in double)
};

}  // namespace davsite::imaging
