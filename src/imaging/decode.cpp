/*
 * Tells JPEG from PNG by the leading bytes, opens the matching row source and gathers its rows
 * into an 8-bit image. A failure at any step is handed back as text.
 */
#include "internal/decode.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "internal/kernels.h"
#include "internal/row_source.h"

namespace davsite::imaging {

namespace {

constexpr uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

}  // namespace

std::string CheckPixelLimit(int64_t width, int64_t height) {
  // The product is taken in 64 bits: two sides below 2^31 stay below 2^62.
  if (width * height <= kMaxPixels) return "";
  return "image: " + std::to_string(width) + " x " + std::to_string(height) + " pixels is more than the limit of " +
         std::to_string(kMaxPixels);
}

RowSourceResult OpenRowSource(std::span<const uint8_t> data, Wanted wanted) {
  // Only the JPEG path receives the wanted size.
  if (data.size() >= 2 && data[0] == 0xff && data[1] == 0xd8) return OpenJpeg(data, wanted);
  if (data.size() >= sizeof kPngSignature && std::memcmp(data.data(), kPngSignature, sizeof kPngSignature) == 0) {
    return OpenPng(data);
  }
  return std::unexpected(std::string(kErrUnknownFormat));
}

std::expected<Image, std::string> ReadAll(RowSource& source) {
  Image img = Image::Allocate(source.width(), source.height());
  // One row of four floats per pixel, reused for each row, so the wide samples are never held for
  // the whole picture.
  std::vector<float> row(4 * static_cast<std::size_t>(source.width()));
  for (int y = 0; y < source.height(); ++y) {
    auto read = source.ReadRow(row.data());
    if (!read) return std::unexpected(std::move(read.error()));
    Rgba16ToRgba8(row.data(), source.width(), img.row(y));
  }
  return img;
}

std::expected<Image, std::string> Decode(std::span<const uint8_t> data) {
  auto opened = OpenRowSource(data);
  if (!opened) return std::unexpected(std::move(opened.error()));
  return ReadAll(**opened);
}

}  // namespace davsite::imaging
