// Encoding of renditions in the formats the site may answer: JPEG, WebP and AVIF, each at a
// quality given on the JPEG scale, so that one requested q gives each format a result at
// least as close to the source (SSIM) as the JPEG at q. Pure functions, safe from any
// thread.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "imaging/image.h"

namespace davsite::imaging {

enum class OutputFormat { kJpeg, kWebp, kAvif };

// Returns "jpeg", "webp" or "avif".
std::string_view NameOf(OutputFormat format);
// Returns the format named (as NameOf gives it, any case), or std::nullopt.
std::optional<OutputFormat> FormatNamed(std::string_view name);
// Returns "image/jpeg", "image/webp" or "image/avif".
std::string_view ContentTypeOf(OutputFormat format);

// Returns the format a rendition asked for in format at quality (on the JPEG scale) is
// made in: format itself, or JPEG where format has no setting at least as close to the
// source as the JPEG at that quality in fewer bytes (WebP above q=40, AVIF above q=90, as
// measured on the benchmark pictures).
OutputFormat FormatAt(OutputFormat format, int64_t quality);

// Returns img encoded in format at quality on the JPEG scale (clamped to 1..100), or the
// encoder's error text; in JPEG where FormatAt says so. REQUIRES: img has at least one
// pixel.
std::expected<std::string, std::string> Encode(const Image& img, OutputFormat format, int64_t quality);

}  // namespace davsite::imaging
