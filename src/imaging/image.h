// Image is a decoded picture in memory: 8-bit red, green, blue and alpha per pixel, the
// colour premultiplied by alpha, rows stored top to bottom without padding (the stride is
// 4 * width bytes).
//
// An Image owns its pixels and is movable, not copyable (use Clone). Distinct images may be
// used from different threads; one image needs external synchronisation when written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace davsite::imaging {

class Image {
 public:
  // Creates an empty image (0 x 0, no pixels).
  Image() = default;

  // Returns a width x height image whose pixel bytes are left uninitialised.
  // REQUIRES: width >= 0, height >= 0.
  static Image Allocate(int width, int height);

  Image(Image&&) noexcept = default;
  Image& operator=(Image&&) noexcept = default;
  Image(const Image&) = delete;
  Image& operator=(const Image&) = delete;

  // Returns a deep copy.
  Image Clone() const;

  int width() const { return width_; }
  int height() const { return height_; }
  // Returns the number of bytes of one row (4 * width).
  std::size_t stride() const { return static_cast<std::size_t>(width_) * 4; }
  // Returns the number of pixel bytes (stride * height).
  std::size_t size_bytes() const { return stride() * static_cast<std::size_t>(height_); }

  uint8_t* data() { return pixels_.get(); }
  const uint8_t* data() const { return pixels_.get(); }
  // Returns the first byte of row y. REQUIRES: 0 <= y < height.
  uint8_t* row(int y) { return pixels_.get() + stride() * static_cast<std::size_t>(y); }
  const uint8_t* row(int y) const { return pixels_.get() + stride() * static_cast<std::size_t>(y); }

 private:
  int width_ = 0;
  int height_ = 0;
  std::unique_ptr<uint8_t[]> pixels_;  // size_bytes() bytes
};

}  // namespace davsite::imaging
