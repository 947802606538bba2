#include <span>

#include "components/images/images.h"
#include "imaging/scale.h"

namespace davsite::images {

imaging::Rect calculateFit(int width, int height, const Options& opt) {
  return imaging::calculateFit(width, height, opt.Width, opt.Height);
}

platform::Result<imaging::Image> scale(std::string_view data, const Options& options) {
  auto img = imaging::Scale(std::span(reinterpret_cast<const uint8_t*>(data.data()), data.size()), options.Width,
                            options.Height);
  if (!img) return std::unexpected(platform::New(img.error()));
  return std::move(*img);
}

}  // namespace davsite::images
