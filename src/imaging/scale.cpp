#include "imaging/scale.h"

#include <vector>

#include "imaging/fit.h"
#include "internal/kernels.h"
#include "internal/resampler.h"
#include "internal/row_source.h"

namespace davsite::imaging {

std::expected<Image, std::string> Scale(std::span<const uint8_t> data, int64_t optWidth, int64_t optHeight) {
  auto opened = OpenRowSource(data, Wanted{optWidth, optHeight});
  if (!opened) return std::unexpected(std::move(opened.error()));
  RowSource& source = **opened;
  // The fit is the stored picture's; the rows may come shrunk on load, still at least as
  // large as it.
  const Rect fit = calculateFit(source.pictureWidth(), source.pictureHeight(), optWidth, optHeight);
  const int sw = source.width();
  const int sh = source.height();
  if (fit.w == sw && fit.h == sh) return ReadAll(source);

  Resampler resampler(sw, sh, fit.w, fit.h, source.spanWidth(), source.spanHeight());
  for (int y = 0; y < sh; ++y) {
    auto read = source.ReadRow(resampler.row());
    if (!read) return std::unexpected(std::move(read.error()));
    resampler.PushRow();
  }
  return resampler.Finish();
}

}  // namespace davsite::imaging
