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
#include <string>
#include <string_view>

#include "imaging/image.h"

namespace davsite::imaging {

// libaom's speed setting used for renditions (0 slowest .. 10 fastest). The setting is
// searched per picture in a few encodes: at 8 three (and their measures) take about 1.4 x
// the time of one at 6, for 4 % more bytes at the same closeness than at 7, where three
// take 1.7 x.
inline constexpr int kAvifSpeed = 8;

// Returns the AVIF bytes of img at the AV1 quantizer (0 best .. 63 worst) and speed, or an
// error text. REQUIRES: img has at least one pixel.
std::expected<std::string, std::string> EncodeAVIF(const Image& img, int quantizer, int speed = kAvifSpeed);

// Returns the AVIF picture decoded as 8-bit RGBA, or an error text.
std::expected<Image, std::string> DecodeAVIF(std::string_view encoded);

// Returns the AV1 quantizer (0..63) first tried for a rendition as close to the source as
// EncodeJPEG's at jpegQuality (clamped to 1..100).
int AvifFirstQuantizer(int64_t jpegQuality);

}  // namespace davsite::imaging
