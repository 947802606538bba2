#include "internal/encode_webp.h"

#include <algorithm>
#include <optional>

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
  // texture) and the loop filter's strength chosen per picture: on photographs this kept
  // every picture as close to the source as the JPEG in the fewest bytes. Stronger
  // shaping, method 6 and sharp colour conversion took more bytes for the same closeness.
  config.sns_strength = 50;
  config.autofilter = 1;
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

std::optional<float> WebPQualityFor(int64_t jpegQuality) {
  // For each JPEG quality, the lowest libwebp quality (in steps of 2) whose result was at
  // least as close to the source (SSIM) as the JPEG on every one of the five benchmark
  // photographs at w=800 (bench/imaging/imaging_formats sweep); none where that took more
  // bytes than the JPEG (from q=70 on: 1.16 x its bytes at 70, 1.9 x at 80, where the lake
  // at night needs quality 96) or where even 100 was not as close. A quality between two
  // steps takes the higher step's.
  constexpr struct {
    int jpeg;
    float webp;  // < 0: none
  } kSteps[] = {{10, 8}, {25, 34}, {40, 50}, {50, 58}, {55, 64}, {60, 66}, {65, 76}, {100, -1}};
  const auto q = std::clamp<int64_t>(jpegQuality, 1, 100);
  for (const auto& step : kSteps) {
    if (q <= step.jpeg) return step.webp < 0 ? std::nullopt : std::optional<float>(step.webp);
  }
  return std::nullopt;
}

}  // namespace davsite::imaging
