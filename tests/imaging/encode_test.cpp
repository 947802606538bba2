// The rendition encoders: every format at odd and tiny sizes, alpha dropped the way the
// JPEG encoder drops it; the closeness measure and the per-picture search for the setting
// as close as the JPEG, and the JPEG where no setting is both as close and smaller.
#include "imaging/encode.h"

#include <gtest/gtest.h>

#include <avif/avif.h>
#include <webp/decode.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <optional>

#include "imaging/encode_jpeg.h"
#include "internal/closeness.h"
#include "internal/decode.h"
#include "internal/encode_avif.h"
#include "internal/encode_webp.h"
#include "internal/setting_search.h"
#include "platform/deadline.h"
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

// A higher JPEG quality never starts the search at a coarser setting; out of range is
// clamped as JPEG clamps it.
TEST(Encode, FirstSettingsAreOrdered) {
  for (int q = 2; q <= 100; ++q) {
    EXPECT_GE(WebPFirstQuality(q), WebPFirstQuality(q - 1)) << q;
    EXPECT_LE(AvifFirstQuantizer(q), AvifFirstQuantizer(q - 1)) << q;
  }
  EXPECT_EQ(AvifFirstQuantizer(-5), AvifFirstQuantizer(1));
  EXPECT_EQ(WebPFirstQuality(500), WebPFirstQuality(100));
}

TEST(Encode, FormatOfTellsTheFormatsApart) {
  const Image img = testing::PatternImage(9, 7, 3, true, true);
  for (const OutputFormat format : {OutputFormat::kJpeg, OutputFormat::kWebp, OutputFormat::kAvif}) {
    const std::string bytes = format == OutputFormat::kJpeg   ? *EncodeJPEG(img, 80)
                              : format == OutputFormat::kWebp ? *EncodeWebP(img, 80)
                                                              : *EncodeAVIF(img, 20);
    EXPECT_EQ(FormatOf(bytes), format) << NameOf(format);
  }
  using namespace std::literals;
  for (const std::string_view other : {""sv, "\xff\xd8"sv, "RIFF\0\0\0\0WAVEfmt "sv,
                                       "\0\0\0\x1c"
                                       "ftypheic"sv,
                                       "GIF89a"sv}) {
    EXPECT_EQ(FormatOf(other), std::nullopt) << other;
  }
}

// The closeness measure against a plain double-precision SSIM of the same definition, on
// pictures small enough that the clamped edges matter.
TEST(Closeness, AgreesWithAPlainSsim) {
  const auto plain = [](const Image& a, const Image& b) {
    const int w = a.width(), h = a.height();
    const auto lum = [](const Image& img, int x, int y) {
      const uint8_t* p = img.row(y) + 4 * x;
      return 0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2];
    };
    double k[11], ks = 0;
    for (int i = 0; i < 11; ++i) ks += k[i] = std::exp(-((i - 5) * (i - 5)) / (2 * 1.5 * 1.5));
    double sum = 0;
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        double mx = 0, my = 0, xx = 0, yy = 0, xy = 0;
        for (int j = 0; j < 11; ++j) {
          for (int i = 0; i < 11; ++i) {
            const double wt = k[i] * k[j] / (ks * ks);
            const int sx = std::clamp(x + i - 5, 0, w - 1), sy = std::clamp(y + j - 5, 0, h - 1);
            const double u = lum(a, sx, sy), v = lum(b, sx, sy);
            mx += wt * u, my += wt * v, xx += wt * u * u, yy += wt * v * v, xy += wt * u * v;
          }
        }
        const double c1 = 6.5025, c2 = 58.5225;
        sum += (2 * mx * my + c1) * (2 * (xy - mx * my) + c2) /
               ((mx * mx + my * my + c1) * (xx - mx * mx + yy - my * my + c2));
      }
    }
    return sum / (w * h);
  };
  const struct { int w, h; } sizes[] = {{1, 1}, {3, 17}, {40, 30}};
  for (const auto& s : sizes) {
    const Image src = testing::PatternImage(s.w, s.h, 11, true, true);
    const Image noisy = testing::PatternImage(s.w, s.h, 12, true, false);
    const Closeness closeness(src);
    EXPECT_NEAR(closeness.Of(src), 1.0, 1e-6) << s.w << "x" << s.h;
    const Image back = Decode(AsBytes(*EncodeJPEG(src, 30))).value_or(Image());
    for (const Image* other : {&back, &noisy}) {
      EXPECT_NEAR(closeness.Of(*other), plain(src, *other), 1e-6) << s.w << "x" << s.h;
    }
  }
}

// The search over a made-up encoder whose closeness and size grow with the setting: it
// keeps the lowest setting tried that is close enough and smaller than the bound, stops
// once a setting that is not close enough is already too large, and never encodes more
// often than allowed.
TEST(SettingSearch, FindsTheLowestCloseEnoughSettingWithinItsTries) {
  const auto closenessAt = [](int s) { return 1 - 0.5 * std::exp(-0.05 * s); };
  const auto sizeAt = [](int s) { return static_cast<std::size_t>(100 + 10 * s); };
  const struct {
    const char* what;
    SearchSpace space;
    double target;
    std::size_t most;
    std::optional<int> found;  // the setting whose bytes are returned
    int encodes;               // how many, at most
  } cases[] = {
      {"reached from below", {0, 100, 40, 4}, closenessAt(57), 100000, 57, 4},
      {"reached from above", {0, 100, 80, 4}, closenessAt(57), 100000, 57, 4},
      {"one try: the start if close enough", {0, 100, 60, 1}, closenessAt(57), 100000, 60, 1},
      {"one try: nothing if not", {0, 100, 50, 1}, closenessAt(57), 100000, std::nullopt, 1},
      {"close enough only when too large", {0, 100, 40, 4}, closenessAt(57), sizeAt(50), std::nullopt, 4},
      {"a miss already too large ends it", {0, 100, 40, 6}, closenessAt(57), sizeAt(40), std::nullopt, 1},
      {"not even the closest setting", {0, 100, 90, 6}, closenessAt(101), 100000, std::nullopt, 6},
      {"the only setting", {7, 7, 0, 3}, closenessAt(5), 100000, 7, 1},
  };
  for (const auto& c : cases) {
    int encodes = 0;
    const auto found = SearchSetting(c.space, c.target, c.most, [&](int s) -> std::expected<Trial, std::string> {
      EXPECT_GE(s, c.space.lowest) << c.what;
      EXPECT_LE(s, c.space.highest) << c.what;
      ++encodes;
      return Trial{std::to_string(s) + std::string(sizeAt(s) - std::to_string(s).size(), ' '), closenessAt(s)};
    });
    ASSERT_TRUE(found.has_value()) << c.what;
    EXPECT_EQ(found->has_value() ? std::optional<int>(std::stoi(**found)) : std::nullopt, c.found) << c.what;
    EXPECT_LE(encodes, c.encodes) << c.what;
  }
  // An encoder's error ends the search with it.
  const auto failed = SearchSetting({0, 10, 5, 3}, 0.5, 100, [](int) -> std::expected<Trial, std::string> {
    return std::unexpected(std::string("broken"));
  });
  EXPECT_EQ(failed.error(), "broken");
  // Past the deadline the first encode is the last: its bytes when they do, else nothing.
  const platform::DeadlineScope late(platform::Clock::now() - std::chrono::seconds(1));
  for (const int start : {60, 50}) {
    int encodes = 0;
    const auto found = SearchSetting({0, 100, start, 4}, closenessAt(57), 100000, [&](int s) {
      ++encodes;
      return std::expected<Trial, std::string>(Trial{std::to_string(s), closenessAt(s)});
    });
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->value_or("none"), start == 60 ? "60" : "none");
    EXPECT_EQ(encodes, 1) << start;
  }
}

// Each format's rendition of a textured picture is at least as close to it as the JPEG at
// the same quality and smaller; where no setting is both (fine stripes at q=100, which
// neither WebP nor 4:2:0 AVIF keeps as the JPEG does), the rendition is that JPEG.
TEST(Encode, ModernFormatsAreAsCloseAsJpegOrAreJpeg) {
  const Image texture = testing::PatternImage(96, 64, 6, true, false);
  Image drawn = Image::Allocate(64, 48);
  for (std::size_t i = 0; i < drawn.size_bytes(); ++i) drawn.data()[i] = static_cast<uint8_t>(i * 31 % 251);
  const Image stripes = Decode(AsBytes(*EncodeJPEG(drawn, 90))).value_or(Image());
  const struct {
    const Image* img;
    int quality;
    bool asJpeg;
  } cases[] = {{&texture, 60, false}, {&texture, 80, false}, {&stripes, 100, true}};
  for (const auto& c : cases) {
    const Closeness closeness(*c.img);
    const std::string jpeg = *EncodeJPEG(*c.img, c.quality);
    const double jpegCloseness = closeness.Of(decodeAny(jpeg));
    for (const OutputFormat format : {OutputFormat::kWebp, OutputFormat::kAvif}) {
      const std::string what = std::string(NameOf(format)) + " q=" + std::to_string(c.quality);
      const auto encoded = Encode(*c.img, format, c.quality);
      ASSERT_TRUE(encoded.has_value()) << what << ": " << encoded.error();
      if (c.asJpeg) {
        EXPECT_EQ(*encoded, jpeg) << what;
        continue;
      }
      EXPECT_EQ(FormatOf(*encoded), format) << what;
      EXPECT_LT(encoded->size(), jpeg.size()) << what;
      EXPECT_GE(closeness.Of(decodeAny(*encoded)), jpegCloseness) << what;
    }
  }
}

}  // namespace
}  // namespace davsite::imaging
