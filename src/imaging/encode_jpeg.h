// JPEG encoding of Images. Pure function, safe from any thread.
//
// The output is a baseline sequential JFIF file: YCbCr with 2x2 luma sampling (4:2:0), the
// standard quantisation tables scaled for the quality, Huffman tables made for the picture
// (optimised: the standard tables would give the same pixels in more bytes), and the
// accurate integer DCT. Alpha is dropped: the premultiplied colour is encoded, so
// transparent areas come out black. No other metadata is written.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "imaging/image.h"

namespace davsite::imaging {

// The quality callers use when none is requested.
inline constexpr int kDefaultQuality = 80;

// The error text for a picture with a side of 65536 pixels or more.
inline constexpr const char* kErrTooLargeToEncode = "jpeg: image is too large to encode";

// Returns the JPEG bytes of img at quality (clamped to 1..100), or an error text.
// REQUIRES: img has at least one pixel.
std::expected<std::string, std::string> EncodeJPEG(const Image& img, int64_t quality);

}  // namespace davsite::imaging
