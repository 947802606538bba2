#include <algorithm>
#include <span>

#include "imaging/encode_jpeg.h"
#include "imaging/scale.h"
#include "internal/images.h"

namespace davsite::images {

imaging::Rect calculateFit(int width, int height, const Options& opt) {
  return imaging::calculateFit(width, height, opt.Width, opt.Height);
}

Options canonicalOptions(int width, int height, const Options& opt) {
  Options out;
  if (opt.Quality != 0) {
    out.Quality = std::clamp<std::int64_t>(opt.Quality, 1, 100);
    if (out.Quality == imaging::kDefaultQuality) out.Quality = 0;
  }
  out.Format = opt.Format;
  // The output depends on the options only through its size: the resampler is given the
  // source and destination sizes and nothing else.
  const imaging::Rect fit = calculateFit(width, height, opt);
  if (fit == imaging::Rect{width, height}) return out;
  for (const Options& single : {Options{fit.w, 0, 0}, Options{0, fit.h, 0}}) {
    if (calculateFit(width, height, single) == fit) {
      out.Width = single.Width;
      out.Height = single.Height;
      return out;
    }
  }
  // Not reached with the rounding of calculateFit; the sides that limit still do.
  out.Width = opt.Width > 0 && opt.Width < width ? opt.Width : 0;
  out.Height = opt.Height > 0 && opt.Height < height ? opt.Height : 0;
  return out;
}

platform::Result<imaging::Image> scale(std::string_view data, const Options& options) {
  auto img = imaging::Scale(std::span(reinterpret_cast<const uint8_t*>(data.data()), data.size()), options.Width,
                            options.Height);
  if (!img) return std::unexpected(platform::New(img.error()));
  return std::move(*img);
}

}  // namespace davsite::images
