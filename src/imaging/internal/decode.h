// Decoding of encoded pictures (JPEG, PNG) into premultiplied RGBA Images. Pure functions,
// safe from any thread.
//
// The format is chosen by the data's signature, never by a declared content type: JPEG
// begins with the bytes FF D8, PNG with its 8-byte signature. Every PNG colour type and bit
// depth, and grey, YCbCr and CMYK JPEGs (baseline or progressive) end up as 8-bit
// premultiplied RGBA. Pictures above kMaxPixels pixels are refused after reading the
// header, before any pixel memory is allocated. A JPEG with more than kMaxScans scans is
// refused when its scan after the last allowed one begins, and a JPEG decode still running
// at the deadline of the thread that began it (platform/deadline.h) fails there.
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

// The most scans of a JPEG that are decoded. Encoders write about ten for a progressive
// file (scripts tuned for size, a few more); each scan costs a pass over the whole picture,
// about 10 ms for 16 megapixels, so a file at the limit costs about a second.
inline constexpr int kMaxScans = 100;

// The error text for data that is neither JPEG nor PNG.
inline constexpr const char* kErrUnknownFormat = "image: unknown format";

// Returns the decoded picture, or an error text: kErrUnknownFormat, "jpeg: ..." or
// "png: ..." for corrupt or unsupported data or a JPEG past a limit of its work, "image:
// ..." for a picture above the pixel limit.
std::expected<Image, std::string> Decode(std::span<const uint8_t> data);

}  // namespace davsite::imaging
