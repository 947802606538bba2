#include "internal/encode_webp.h"

#include <algorithm>
#include <optional>

#include "internal/steps.h"

#include <webp/decode.h>
#include <webp/encode.h>

namespace davsite::imaging {

namespace {

// Frees the picture and the writer's buffer however the encode ends.
struct WebPWork {
  WebPPicture picture{};
  WebPMemoryWriter writer{};
  WebPWork() { WebPMemoryWriterInit(&writer); }
  ~WebPWork() {
    WebPPictureFree(&picture);
    WebPMemoryWriterClear(&writer);
  }
  WebPWork(const WebPWork&) = delete;
  WebPWork& operator=(const WebPWork&) = delete;
};

}  // namespace

std::expected<std::string, std::string> EncodeWebP(const Image& img, float quality) {
  if (img.width() > WEBP_MAX_DIMENSION || img.height() > WEBP_MAX_DIMENSION) {
    return std::unexpected(std::string("webp: image is too large to encode"));
  }
  WebPConfig config;
  if (!WebPConfigInit(&config)) return std::unexpected(std::string("webp: library version mismatch"));
  config.quality = std::clamp(quality, 0.0f, 100.0f);
  config.method = 4;
  // Some spatial noise shaping (more bits where the picture is flat, fewer in busy
  // texture) and the default loop filter. Choosing the filter's strength per picture took 5
  // x the time for 3 % fewer bytes at the same closeness; method 5 or 6, stronger shaping,
  // a single segment or sharp colour conversion took more bytes, or more time, or both.
  config.sns_strength = 50;
  WebPWork work;
  if (!WebPPictureInit(&work.picture)) return std::unexpected(std::string("webp: library version mismatch"));
  work.picture.use_argb = 0;
  work.picture.width = img.width();
  work.picture.height = img.height();
  // Premultiplied RGBA read as RGBX: the fourth byte is skipped.
  if (!WebPPictureImportRGBX(&work.picture, img.data(), img.width() * 4)) {
    return std::unexpected(std::string("webp: out of memory"));
  }
  work.picture.writer = WebPMemoryWrite;
  work.picture.custom_ptr = &work.writer;
  if (!WebPEncode(&config, &work.picture)) {
    return std::unexpected("webp: encoding failed (error " + std::to_string(work.picture.error_code) + ")");
  }
  return std::string(reinterpret_cast<const char*>(work.writer.mem), work.writer.size);
}

std::expected<Image, std::string> DecodeWebP(std::string_view encoded) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(encoded.data());
  int w = 0, h = 0;
  if (!WebPGetInfo(bytes, encoded.size(), &w, &h)) return std::unexpected(std::string("webp: not a WebP picture"));
  Image img = Image::Allocate(w, h);
  if (!WebPDecodeRGBAInto(bytes, encoded.size(), img.data(), img.size_bytes(), static_cast<int>(img.stride()))) {
    return std::unexpected(std::string("webp: decoding failed"));
  }
  return img;
}

int WebPFirstQuality(int64_t jpegQuality) {
  // For each JPEG quality, about the middle of the lowest libwebp qualities that were at
  // least as close to the source (SSIM) as the JPEG, one per benchmark photograph at
  // w=800 (a smooth dark picture needs far more, a flat facade less); between two steps,
  // interpolated (bench/imaging/imaging_formats sweep).
  constexpr struct {
    int jpeg;
    int webp;
  } kSteps[] = {{1, 0},   {10, 4},  {25, 20}, {40, 30}, {50, 37}, {60, 58},  {70, 76},
                {75, 77}, {80, 80}, {85, 83}, {90, 88}, {95, 94}, {100, 100}};
  return Interpolate(kSteps, jpegQuality);
}

}  // namespace davsite::imaging
