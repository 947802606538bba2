#include "imaging/resample.h"

#include <vector>

#include "kernels.h"
#include "resampler.h"

namespace davsite::imaging {

Image Resample(const Image& src, int dw, int dh) {
  if (dw == src.width() && dh == src.height()) return src.Clone();
  Resampler resampler(src.width(), src.height(), dw, dh);
  std::vector<int32_t> row(4 * static_cast<std::size_t>(src.width()));
  for (int y = 0; y < src.height(); ++y) {
    Rgba8ToRgba16(src.row(y), src.width(), row.data());
    resampler.PushRow(row.data());
  }
  return resampler.Finish();
}

}  // namespace davsite::imaging
