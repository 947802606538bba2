// AVIF encoding of Images with libavif over libaom: 8-bit 4:2:0, one frame, one thread,
// at a fast speed (the rendition is made while a visitor waits). Pure functions, safe from
// any thread.
//
// As for JPEG, alpha is dropped and the premultiplied colour is encoded; the colour is
// written as BT.601 full range, which is what the JPEG renditions hold. No other metadata
// is written.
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

// libaom's speed setting used for renditions (0 slowest .. 10 fastest).
inline constexpr int kAvifSpeed = 6;

// Returns the AVIF bytes of img at the AV1 quantizer (0 best .. 63 worst) and speed, or an
// error text. REQUIRES: img has at least one pixel.
std::expected<std::string, std::string> EncodeAVIF(const Image& img, int quantizer, int speed = kAvifSpeed);

// Returns the AV1 quantizer whose result is at least as close to the source (SSIM) as
// EncodeJPEG's at jpegQuality (clamped to 1..100), or std::nullopt when none is.
std::optional<int> AvifQuantizerFor(int64_t jpegQuality);

}  // namespace davsite::imaging
