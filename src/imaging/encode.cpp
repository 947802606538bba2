#include "imaging/encode.h"

#include "imaging/encode_jpeg.h"
#include "internal/encode_avif.h"
#include "internal/encode_webp.h"

namespace davsite::imaging {

namespace {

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

OutputFormat FormatAt(OutputFormat format, int64_t quality) {
  switch (format) {
    case OutputFormat::kWebp: return WebPQualityFor(quality) ? format : OutputFormat::kJpeg;
    case OutputFormat::kAvif: return AvifQuantizerFor(quality) ? format : OutputFormat::kJpeg;
    case OutputFormat::kJpeg: break;
  }
  return OutputFormat::kJpeg;
}

std::expected<std::string, std::string> Encode(const Image& img, OutputFormat format, int64_t quality) {
  switch (format) {
    case OutputFormat::kWebp:
      if (auto q = WebPQualityFor(quality)) return EncodeWebP(img, *q);
      break;
    case OutputFormat::kAvif:
      if (auto q = AvifQuantizerFor(quality)) return EncodeAVIF(img, *q);
      break;
    case OutputFormat::kJpeg: break;
  }
  return EncodeJPEG(img, quality);
}

}  // namespace davsite::imaging
