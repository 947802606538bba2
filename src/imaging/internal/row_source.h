// Internal: RowSource is a decoder that hands out a picture one row at a time, top to
// bottom, as 16-bit premultiplied RGBA samples held in floats, so that callers can scale a picture
// without ever holding all of it. A RowSource is used by one thread at a time and reads the
// encoded bytes it was opened on, which must outlive it.
#pragma once
#ifndef DAVSITE_INTERNAL_DAVSITE_IMAGING
#error "internal to davsite_imaging: include it from the module's own sources only"
#endif

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>

#include "imaging/image.h"

namespace davsite::imaging {

class RowSource {
 public:
  virtual ~RowSource() = default;

  // The size of the rows handed out: the picture's, or smaller when the decoder shrank it
  // on load.
  int width() const { return width_; }
  int height() const { return height_; }
  // The size of the picture as stored.
  int pictureWidth() const { return pictureWidth_ > 0 ? pictureWidth_ : width_; }
  int pictureHeight() const { return pictureHeight_ > 0 ? pictureHeight_ : height_; }
  // The length, in row pixels, the picture spans: its size times the shrink, which is
  // below width() (height()) when the product is not whole and the last pixel lies partly
  // outside the picture.
  double spanWidth() const { return static_cast<double>(pictureWidth()) * shrink_ / 8; }
  double spanHeight() const { return static_cast<double>(pictureHeight()) * shrink_ / 8; }

  // Decodes the next row into out (4 * width values). After a failure the source is spent.
  virtual std::expected<void, std::string> ReadRow(float* out) = 0;

 protected:
  int width_ = 0;
  int height_ = 0;
  int pictureWidth_ = 0;  // 0: as width_
  int pictureHeight_ = 0;
  int shrink_ = 8;  // eighths of the picture's size the rows were decoded at
};

using RowSourceResult = std::expected<std::unique_ptr<RowSource>, std::string>;

// The largest size a caller will scale the rows to (calculateFit's options; <= 0 does not
// limit). A JPEG fitted to a third of its size or less is then decoded with the inverse DCT
// scaled down, to a size still at least 1.5 times the fitted one (ShrinkEighths).
struct Wanted {
  int64_t width = 0;
  int64_t height = 0;
};

// Opens data as a JPEG or a PNG, chosen by its signature, after reading its header and
// checking its size against kMaxPixels.
RowSourceResult OpenRowSource(std::span<const uint8_t> data, Wanted wanted = {});

// Reads every remaining row of source into an 8-bit picture.
std::expected<Image, std::string> ReadAll(RowSource& source);

// Openers of each format. REQUIRES: data begins with that format's signature.
RowSourceResult OpenJpeg(std::span<const uint8_t> data, Wanted wanted = {});
RowSourceResult OpenPng(std::span<const uint8_t> data);

// Returns the error text for a width x height picture above kMaxPixels, or "" within it.
std::string CheckPixelLimit(int64_t width, int64_t height);

}  // namespace davsite::imaging
