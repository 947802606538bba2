/*
 * Scales an 8-bit image by widening each row into the resampler's buffer and pushing it, top to
 * bottom; an unchanged size just clones.
 */
#include "internal/resample.h"

#include "internal/kernels.h"
#include "internal/resampler.h"

namespace davsite::imaging {

Image Resample(const Image& src, int dw, int dh) {
  if (dw == src.width() && dh == src.height()) return src.Clone();
  Resampler resampler(src.width(), src.height(), dw, dh);
  for (int y = 0; y < src.height(); ++y) {
    Rgba8ToRgba16(src.row(y), src.width(), resampler.row());
    resampler.PushRow();
  }
  return resampler.Finish();
}

}  // namespace davsite::imaging
