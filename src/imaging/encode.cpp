#include "imaging/encode.h"

#include <algorithm>
#include <cstdint>
#include <span>

#include "imaging/encode_jpeg.h"
#include "internal/closeness.h"
#include "internal/decode.h"
#include "internal/encode_avif.h"
#include "internal/encode_webp.h"
#include "internal/setting_search.h"

namespace davsite::imaging {

namespace {

// Encodes tried per picture. On an 800 px rendition a WebP encode takes about 15 x a
// JPEG's and an AVIF one about twice a WebP's; three AVIF encodes and their measures take
// about 1.4 x the one encode at libaom's speed 6 that renditions were made with before.
constexpr int kWebPTries = 4;
constexpr int kAvifTries = 3;
// Below this size of the JPEG, AVIF is searched one speed slower (see Encode).
constexpr double kSimpleBitsPerPixel = 0.5;
// Added to the JPEG's closeness: this measure and a double-precision one of the same
// definition differ by far less.
constexpr double kMargin = 2e-5;

struct Known {
  OutputFormat format;
  std::string_view name;
  std::string_view contentType;
};

constexpr Known kKnown[] = {
    {OutputFormat::kJpeg, "jpeg", "image/jpeg"},
    {OutputFormat::kWebp, "webp", "image/webp"},
    {OutputFormat::kAvif, "avif", "image/avif"},
};

const Known& known(OutputFormat format) {
  for (const Known& k : kKnown) {
    if (k.format == format) return k;
  }
  return kKnown[0];
}

bool equalFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

std::string_view NameOf(OutputFormat format) { return known(format).name; }

std::string_view ContentTypeOf(OutputFormat format) { return known(format).contentType; }

std::optional<OutputFormat> FormatNamed(std::string_view name) {
  for (const Known& k : kKnown) {
    if (equalFold(k.name, name)) return k.format;
  }
  return std::nullopt;
}

std::optional<OutputFormat> FormatOf(std::string_view encoded) {
  if (encoded.starts_with("\xff\xd8\xff")) return OutputFormat::kJpeg;
  if (encoded.size() >= 12 && encoded.starts_with("RIFF") && encoded.substr(8, 4) == "WEBP") return OutputFormat::kWebp;
  if (encoded.size() >= 12 && encoded.substr(4, 4) == "ftyp" && encoded.substr(8, 4) == "avif") {
    return OutputFormat::kAvif;
  }
  return std::nullopt;
}

std::expected<std::string, std::string> Encode(const Image& img, OutputFormat format, int64_t quality) {
  const int64_t q = std::clamp<int64_t>(quality, 1, 100);
  auto jpeg = EncodeJPEG(img, q);
  if (!jpeg || format == OutputFormat::kJpeg) return jpeg;
  const Closeness closeness(img);
  double target;
  {
    auto back = Decode(std::span(reinterpret_cast<const uint8_t*>(jpeg->data()), jpeg->size()));
    if (!back) return std::unexpected(back.error());
    target = closeness.Of(*back) + kMargin;
  }
  const auto measured =
      [&](std::expected<std::string, std::string> bytes,
          std::expected<Image, std::string> (*decode)(std::string_view)) -> std::expected<Trial, std::string> {
    if (!bytes) return std::unexpected(bytes.error());
    auto decoded = decode(*bytes);
    if (!decoded) return std::unexpected(decoded.error());
    const double c = closeness.Of(*decoded);
    return Trial{std::move(*bytes), c};
  };
  std::expected<std::optional<std::string>, std::string> found;
  if (format == OutputFormat::kWebp) {
    found = SearchSetting({0, 100, WebPFirstQuality(q), kWebPTries}, target, jpeg->size(), [&](int setting) {
      return measured(EncodeWebP(img, static_cast<float>(setting)), DecodeWebP);
    });
  } else {
    // A picture whose JPEG is small for its size is simple (smooth, dark, flat): its
    // encodes are cheap, and it is what libaom's faster speed loses most on (a lake at
    // night at speed 8 needed a third of the quantizer and 2.7 x the bytes it did at 7).
    const double bitsPerPixel = 8.0 * static_cast<double>(jpeg->size()) / (double(img.width()) * img.height());
    const int speed = bitsPerPixel < kSimpleBitsPerPixel ? kAvifSpeed - 1 : kAvifSpeed;
    // The setting searched is 63 - quantizer, so that a higher one is closer.
    found = SearchSetting({0, 63, 63 - AvifFirstQuantizer(q), kAvifTries}, target, jpeg->size(),
                          [&](int setting) { return measured(EncodeAVIF(img, 63 - setting, speed), DecodeAVIF); });
  }
  if (!found) return std::unexpected(found.error());
  if (*found) return std::move(**found);
  return jpeg;
}

}  // namespace davsite::imaging
