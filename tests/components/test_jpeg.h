// A JPEG for the image service's tests: w x h pixels of a fixed pattern at quality 90.
#pragma once

#include <cstdint>
#include <string>

#include "imaging/encode_jpeg.h"
#include "imaging/image.h"

namespace davsite::images::testing {

inline std::string TestJpeg(int w, int h) {
  auto img = imaging::Image::Allocate(w, h);
  for (std::size_t i = 0; i < img.size_bytes(); ++i) img.data()[i] = static_cast<std::uint8_t>(i * 31 % 251);
  return *imaging::EncodeJPEG(img, 90);
}

}  // namespace davsite::images::testing
