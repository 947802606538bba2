// Scale decodes a picture straight to the size it is shown at: decode, fit, bilinear
// resample in one pass over the rows, so the full-size picture is never held in memory.
// Pure function, safe from any thread.
//
// The result equals Resample(Decode(data), calculateFit(...)) up to the precision of the
// intermediate (JPEG colour is converted to 16-bit samples rather than 8-bit ones first),
// except that a JPEG fitted to a third of its size or less is decoded shrunk by the inverse
// DCT first (row_source.h), which is close to it but not the same. The shrunk rows are
// resampled as the picture they stand for: a shrunk size that is not whole leaves the last
// row and column partly outside the picture, and positions are mapped accordingly.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "imaging/image.h"

namespace davsite::imaging {

// Returns data decoded and scaled to fit optWidth x optHeight (a side <= 0 does not
// limit; the picture is never enlarged), or the decoder's error text.
std::expected<Image, std::string> Scale(std::span<const uint8_t> data, int64_t optWidth, int64_t optHeight);

}  // namespace davsite::imaging
