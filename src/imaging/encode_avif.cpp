#include "internal/encode_avif.h"

#include <algorithm>
#include <memory>
#include <optional>

#include "internal/steps.h"

#include <avif/avif.h>

namespace davsite::imaging {

namespace {

struct ImageFree {
  void operator()(avifImage* p) const { avifImageDestroy(p); }
};
struct EncoderFree {
  void operator()(avifEncoder* p) const { avifEncoderDestroy(p); }
};
struct DecoderFree {
  void operator()(avifDecoder* p) const { avifDecoderDestroy(p); }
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
  // for the same bytes. With the quantizer fixed, the adaptive quantisation modes change
  // nothing; 4:4:4 and a sharper loop filter took more bytes for the same closeness, on
  // the dark pictures too.
  avifEncoderSetCodecSpecificOption(encoder.get(), "tune", "ssim");
  avifEncoderSetCodecSpecificOption(encoder.get(), "enable-palette", "0");

  avifRWData out = AVIF_DATA_EMPTY;
  const std::unique_ptr<avifRWData, DataFree> outFree(&out);
  if (avifResult r = avifEncoderWrite(encoder.get(), image.get(), &out); r != AVIF_RESULT_OK) {
    return std::unexpected(failure("encoding", r));
  }
  return std::string(reinterpret_cast<const char*>(out.data), out.size);
}

std::expected<Image, std::string> DecodeAVIF(std::string_view encoded) {
  std::unique_ptr<avifDecoder, DecoderFree> decoder(avifDecoderCreate());
  std::unique_ptr<avifImage, ImageFree> image(avifImageCreateEmpty());
  if (!decoder || !image) return std::unexpected(std::string("avif: out of memory"));
  decoder->maxThreads = 1;
  if (avifResult r = avifDecoderReadMemory(decoder.get(), image.get(), reinterpret_cast<const uint8_t*>(encoded.data()),
                                           encoded.size());
      r != AVIF_RESULT_OK) {
    return std::unexpected(failure("decoding", r));
  }
  Image img = Image::Allocate(static_cast<int>(image->width), static_cast<int>(image->height));
  avifRGBImage rgb;
  avifRGBImageSetDefaults(&rgb, image.get());
  rgb.format = AVIF_RGB_FORMAT_RGBA;
  rgb.depth = 8;
  rgb.pixels = img.data();
  rgb.rowBytes = static_cast<uint32_t>(img.stride());
  if (avifResult r = avifImageYUVToRGB(image.get(), &rgb); r != AVIF_RESULT_OK) {
    return std::unexpected(failure("colour conversion", r));
  }
  return img;
}

int AvifFirstQuantizer(int64_t jpegQuality) {
  // For each JPEG quality, about the middle of the highest quantizers that were at least
  // as close to the source (SSIM) as the JPEG, one per benchmark photograph at w=800 (a
  // smooth dark picture takes a coarser one at low qualities and a finer one at high);
  // between two steps, interpolated (bench/imaging/imaging_formats sweep).
  constexpr struct {
    int jpeg;
    int quantizer;
  } kSteps[] = {{1, 56},  {10, 50}, {25, 41}, {40, 38}, {50, 36}, {60, 34}, {70, 27},
                {75, 26}, {80, 24}, {85, 21}, {90, 13}, {95, 7},  {100, 0}};
  return Interpolate(kSteps, jpegQuality);
}

}  // namespace davsite::imaging
