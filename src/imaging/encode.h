// Encoding of renditions in the formats the site may answer: JPEG, WebP and AVIF, each at a
// quality given on the JPEG scale, so that one requested q gives each format a result at
// least as close to the source (SSIM) as the JPEG at q, or the JPEG itself. Pure
// functions, safe from any thread.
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

// Returns the format of encoded, told by its first bytes, or std::nullopt when it is none
// of them.
std::optional<OutputFormat> FormatOf(std::string_view encoded);

// Returns img encoded at quality on the JPEG scale (clamped to 1..100), or the encoder's
// error text. In WebP or AVIF, the setting is chosen for this picture: the one found in a
// few encodes that is at least as close to img (SSIM) as the JPEG at quality and smallest;
// where none found is both as close and smaller than that JPEG, the JPEG is returned.
// REQUIRES: img has at least one pixel.
std::expected<std::string, std::string> Encode(const Image& img, OutputFormat format, int64_t quality);

}  // namespace davsite::imaging
