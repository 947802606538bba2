#include "internal/encode_avif.h"

#include <algorithm>
#include <memory>
#include <optional>

#include <avif/avif.h>

namespace davsite::imaging {

namespace {

struct ImageFree {
  void operator()(avifImage* p) const { avifImageDestroy(p); }
};
struct EncoderFree {
  void operator()(avifEncoder* p) const { avifEncoderDestroy(p); }
};
struct DataFree {
  void operator()(avifRWData* p) const { avifRWDataFree(p); }
};

std::string failure(const char* step, avifResult r) {
  return std::string("avif: ") + step + ": " + avifResultToString(r);
}

}  // namespace

std::expected<std::string, std::string> EncodeAVIF(const Image& img, int quantizer, int speed) {
  std::unique_ptr<avifImage, ImageFree> image(avifImageCreate(
      static_cast<uint32_t>(img.width()), static_cast<uint32_t>(img.height()), 8, AVIF_PIXEL_FORMAT_YUV420));
  if (!image) return std::unexpected(std::string("avif: out of memory"));
  image->yuvRange = AVIF_RANGE_FULL;
  image->matrixCoefficients = AVIF_MATRIX_COEFFICIENTS_BT601;
  image->colorPrimaries = AVIF_COLOR_PRIMARIES_BT709;
  image->transferCharacteristics = AVIF_TRANSFER_CHARACTERISTICS_SRGB;

  avifRGBImage rgb;
  avifRGBImageSetDefaults(&rgb, image.get());
  rgb.format = AVIF_RGB_FORMAT_RGBA;
  rgb.depth = 8;
  rgb.ignoreAlpha = AVIF_TRUE;  // premultiplied colour, as the JPEG renditions hold it
  rgb.pixels = const_cast<uint8_t*>(img.data());
  rgb.rowBytes = static_cast<uint32_t>(img.width()) * 4;
  if (avifResult r = avifImageRGBToYUV(image.get(), &rgb); r != AVIF_RESULT_OK) {
    return std::unexpected(failure("colour conversion", r));
  }

  std::unique_ptr<avifEncoder, EncoderFree> encoder(avifEncoderCreate());
  if (!encoder) return std::unexpected(std::string("avif: out of memory"));
  encoder->codecChoice = AVIF_CODEC_CHOICE_AOM;
  encoder->maxThreads = 1;  // the gate already runs one rendition per core
  encoder->speed = std::clamp(speed, AVIF_SPEED_SLOWEST, AVIF_SPEED_FASTEST);
  const int q = std::clamp(quantizer, AVIF_QUANTIZER_BEST_QUALITY, AVIF_QUANTIZER_WORST_QUALITY);
  encoder->minQuantizer = q;
  encoder->maxQuantizer = q;
  // Tuned for structural similarity. Without quantisation matrices: on photographs with
  // fine texture (grain, stone) they lost more closeness than the bytes they saved.
  // Palette coding is for screen content; on a photo with flat areas it halves the speed
  // for the same bytes.
  avifEncoderSetCodecSpecificOption(encoder.get(), "tune", "ssim");
  avifEncoderSetCodecSpecificOption(encoder.get(), "enable-palette", "0");

  avifRWData out = AVIF_DATA_EMPTY;
  const std::unique_ptr<avifRWData, DataFree> outFree(&out);
  if (avifResult r = avifEncoderWrite(encoder.get(), image.get(), &out); r != AVIF_RESULT_OK) {
    return std::unexpected(failure("encoding", r));
  }
  return std::string(reinterpret_cast<const char*>(out.data), out.size);
}

std::optional<int> AvifQuantizerFor(int64_t jpegQuality) {
  // For each JPEG quality, the highest quantizer whose result was at least as close to the
  // source (SSIM) as the JPEG on every one of the five benchmark photographs at w=800
  // (bench/imaging/imaging_formats sweep); none where that took more bytes than the JPEG
  // (q=90: quantizer 5, 1.15 x its bytes) or where even 0 was not as close. A quality
  // between two steps takes the higher step's.
  constexpr struct {
    int jpeg;
    int quantizer;  // < 0: none
  } kSteps[] = {{10, 49}, {25, 38}, {40, 34}, {50, 31}, {55, 30}, {60, 30},
                {65, 28}, {70, 27}, {75, 25}, {80, 19}, {85, 13}, {100, -1}};
  const auto q = std::clamp<int64_t>(jpegQuality, 1, 100);
  for (const auto& step : kSteps) {
    if (q <= step.jpeg) return step.quantizer < 0 ? std::nullopt : std::optional<int>(step.quantizer);
  }
  return std::nullopt;
}

}  // namespace davsite::imaging
