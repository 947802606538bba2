// WebP encoding of Images with libwebp (lossy, method 4: its default balance of speed and
// size). Pure functions, safe from any thread.
//
// As for JPEG, alpha is dropped and the premultiplied colour is encoded, so a rendition
// looks the same in every format. No metadata is written.
#pragma once
#ifndef DAVSITE_INTERNAL_DAVSITE_IMAGING
#error "internal to davsite_imaging: include it from the module's own sources only"
#endif

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "imaging/image.h"

namespace davsite::imaging {

// Returns the WebP bytes of img at libwebp's quality (0..100), or an error text.
// REQUIRES: img has at least one pixel.
std::expected<std::string, std::string> EncodeWebP(const Image& img, float quality);

// Returns the WebP picture encoded as RGBA (opaque), or an error text.
std::expected<Image, std::string> DecodeWebP(std::string_view encoded);

// Returns the libwebp quality (0..100) first tried for a rendition as close to the source
// as EncodeJPEG's at jpegQuality (clamped to 1..100).
int WebPFirstQuality(int64_t jpegQuality);

}  // namespace davsite::imaging
