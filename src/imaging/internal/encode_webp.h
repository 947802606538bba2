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
#include <optional>
#include <string>

#include "imaging/image.h"

namespace davsite::imaging {

// Returns the WebP bytes of img at libwebp's quality (0..100), or an error text.
// REQUIRES: img has at least one pixel.
std::expected<std::string, std::string> EncodeWebP(const Image& img, float quality);

// Returns the libwebp quality whose result is at least as close to the source (SSIM) as
// EncodeJPEG's at jpegQuality (clamped to 1..100), or std::nullopt when none is.
std::optional<float> WebPQualityFor(int64_t jpegQuality);

}  // namespace davsite::imaging
