// The rendition encoders: every format at odd and tiny sizes, alpha dropped the way the
// JPEG encoder drops it, the format chosen where a format cannot match JPEG, and the
// quality steps ordered.
#include "imaging/encode.h"

#include <gtest/gtest.h>

#include <avif/avif.h>
#include <webp/decode.h>

#include <cstdlib>

#include "internal/decode.h"
#include "internal/encode_avif.h"
#include "internal/encode_webp.h"
#include "test_images.h"

namespace davsite::imaging {
namespace {

using testing::AsBytes;

// Returns encoded (JPEG, WebP or AVIF) as RGBA, or an empty picture.
Image decodeAny(const std::string& encoded) {
  if (encoded.starts_with("\xff\xd8")) return Decode(AsBytes(encoded)).value_or(Image());
  const auto* bytes = reinterpret_cast<const uint8_t*>(encoded.data());
  if (encoded.starts_with("RIFF")) {
    int w = 0, h = 0;
    uint8_t* rgba = WebPDecodeRGBA(bytes, encoded.size(), &w, &h);
    if (rgba == nullptr) return {};
    Image img = Image::Allocate(w, h);
    std::copy(rgba, rgba + img.size_bytes(), img.data());
    WebPFree(rgba);
    return img;
  }
  avifDecoder* decoder = avifDecoderCreate();
  avifImage* image = avifImageCreateEmpty();
  Image img;
  if (avifDecoderReadMemory(decoder, image, bytes, encoded.size()) == AVIF_RESULT_OK) {
    img = Image::Allocate(static_cast<int>(image->width), static_cast<int>(image->height));
    avifRGBImage rgb;
    avifRGBImageSetDefaults(&rgb, image);
    rgb.format = AVIF_RGB_FORMAT_RGBA;
    rgb.depth = 8;
    rgb.pixels = img.data();
    rgb.rowBytes = static_cast<uint32_t>(img.width()) * 4;
    if (avifImageYUVToRGB(image, &rgb) != AVIF_RESULT_OK) img = Image();
  }
  avifImageDestroy(image);
  avifDecoderDestroy(decoder);
  return img;
}

// A flat colour survives every format at every size, a transparent pixel comes out black
// (the premultiplied colour is encoded), and the picture is opaque.
TEST(Encode, EveryFormatKeepsSizeAndColourAndDropsAlpha) {
  const struct { int w, h; } sizes[] = {{1, 1}, {1, 7}, {3, 2}, {17, 1}, {37, 21}};
  for (const OutputFormat format : {OutputFormat::kJpeg, OutputFormat::kWebp, OutputFormat::kAvif}) {
    for (const auto& s : sizes) {
      for (const bool transparent : {false, true}) {
        Image img = Image::Allocate(s.w, s.h);
        for (int y = 0; y < s.h; ++y) {
          for (int x = 0; x < s.w; ++x) {
            uint8_t* p = img.row(y) + 4 * x;
            p[0] = transparent ? 0 : 200, p[1] = transparent ? 0 : 120, p[2] = transparent ? 0 : 40;
            p[3] = transparent ? 0 : 255;
          }
        }
        const std::string what = std::string(NameOf(format)) + " " + std::to_string(s.w) + "x" + std::to_string(s.h) +
                                 (transparent ? " transparent" : "");
        auto encoded = Encode(img, format, 30);  // q=30: each format is made as itself
        ASSERT_TRUE(encoded.has_value()) << what << ": " << encoded.error();
        const Image back = decodeAny(*encoded);
        ASSERT_EQ(back.width(), s.w) << what;
        ASSERT_EQ(back.height(), s.h) << what;
        const uint8_t* p = back.row(s.h / 2) + 4 * (s.w / 2);
        const int want[3] = {transparent ? 0 : 200, transparent ? 0 : 120, transparent ? 0 : 40};
        for (int c = 0; c < 3; ++c) EXPECT_LE(std::abs(p[c] - want[c]), 12) << what << " channel " << c;
        EXPECT_EQ(p[3], 255) << what;
      }
    }
  }
}

TEST(Encode, NamesAndContentTypes) {
  const struct {
    const char* name;
    OutputFormat format;
    const char* type;
  } cases[] = {{"jpeg", OutputFormat::kJpeg, "image/jpeg"},
               {"WebP", OutputFormat::kWebp, "image/webp"},
               {"AVIF", OutputFormat::kAvif, "image/avif"}};
  for (const auto& c : cases) {
    EXPECT_EQ(FormatNamed(c.name), c.format) << c.name;
    EXPECT_EQ(ContentTypeOf(c.format), c.type) << c.name;
  }
  EXPECT_EQ(FormatNamed("jpg"), std::nullopt);
  EXPECT_EQ(FormatNamed(""), std::nullopt);
}

// A higher JPEG quality never maps to a coarser setting, and where a format has no
// setting the rendition is JPEG.
TEST(Encode, QualityStepsAreOrderedAndFallBackToJpeg) {
  std::optional<float> webp = WebPQualityFor(1);
  std::optional<int> avif = AvifQuantizerFor(1);
  for (int q = 1; q <= 100; ++q) {
    const auto w = WebPQualityFor(q);
    const auto a = AvifQuantizerFor(q);
    if (webp && w) {
      EXPECT_GE(*w, *webp) << q;
    }
    if (avif && a) {
      EXPECT_LE(*a, *avif) << q;
    }
    if (!webp) {
      EXPECT_FALSE(w) << "once WebP gives way to JPEG it stays JPEG, q=" << q;
    }
    if (!avif) {
      EXPECT_FALSE(a) << q;
    }
    EXPECT_EQ(FormatAt(OutputFormat::kWebp, q), w ? OutputFormat::kWebp : OutputFormat::kJpeg) << q;
    EXPECT_EQ(FormatAt(OutputFormat::kAvif, q), a ? OutputFormat::kAvif : OutputFormat::kJpeg) << q;
    EXPECT_EQ(FormatAt(OutputFormat::kJpeg, q), OutputFormat::kJpeg) << q;
    webp = w;
    avif = a;
  }
  // Out of range is clamped as JPEG clamps it.
  EXPECT_EQ(AvifQuantizerFor(-5), AvifQuantizerFor(1));
  EXPECT_EQ(AvifQuantizerFor(500), AvifQuantizerFor(100));
}

}  // namespace
}  // namespace davsite::imaging
