#include "imaging/image.h"

#include <cstring>

namespace davsite::imaging {

Image Image::Allocate(int width, int height) {
  Image img;
  img.width_ = width;
  img.height_ = height;
  // Every caller overwrites all bytes, so the buffer is not zeroed first.
  img.pixels_ = std::make_unique_for_overwrite<uint8_t[]>(img.size_bytes());
  return img;
}

Image Image::Clone() const {
  Image copy = Allocate(width_, height_);
  if (size_bytes() > 0) std::memcpy(copy.data(), data(), size_bytes());
  return copy;
}

}  // namespace davsite::imaging
