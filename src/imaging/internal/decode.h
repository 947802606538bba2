// Decoding of encoded pictures (JPEG, PNG) into premultiplied RGBA Images. Pure functions,
// safe from any thread.
//
// The format is chosen by the data's signature, never by a declared content type: JPEG
// begins with the bytes FF D8, PNG with its 8-byte signature. Every PNG colour type and bit
// depth, and grey, YCbCr and CMYK JPEGs (baseline or progressive) end up as 8-bit
// premultiplied RGBA. Pictures above kMaxPixels pixels are refused after reading the
// header, before any pixel memory is allocated.
#pragma once
#ifndef DAVSITE_INTERNAL_DAVSITE_IMAGING
#error "internal to davsite_imaging: include it from the module's own sources only"
#endif

#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "imaging/image.h"

namespace davsite::imaging {

// The largest number of pixels (width * height) of a picture that is decoded.
inline constexpr int64_t kMaxPixels = 100'000'000;

// The error text for data that is neither JPEG nor PNG.
inline constexpr const char* kErrUnknownFormat = "image: unknown format";

// Returns the decoded picture, or an error text: kErrUnknownFormat, "jpeg: ..." or
// "png: ..." for corrupt or unsupported data, "image: ..." for a picture above the limit.
std::expected<Image, std::string> Decode(std::span<const uint8_t> data);

}  // namespace davsite::imaging
