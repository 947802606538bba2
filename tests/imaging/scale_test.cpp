#include "imaging/scale.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "imaging/fit.h"
#include "internal/decode.h"
#include "internal/kernels.h"
#include "internal/resample.h"
#include "internal/resampler.h"
#include "test_images.h"

namespace davsite::imaging {
namespace {

using testing::Bytes;
using testing::MaxDiff;
using testing::PatternImage;

Bytes pngOf(const Image& img) {
  testing::PngLayout layout;
  layout.width = img.width();
  layout.height = img.height();
  layout.colorType = 6;
  // Premultiplied pixels stored as straight alpha round-trip exactly only when opaque or
  // clear, so the test image's alpha is either 0 or 255 with the colour kept as is.
  Bytes samples(img.data(), img.data() + img.size_bytes());
  return testing::WritePng(layout, samples);
}

// Returns what Scale should give for a w x h JPEG fitted to fit: libjpeg's own decode at
// the scale ShrinkEighths picks, resampled as the picture it stands for (its size times
// the scale, which need not be whole).
Image shrunkReference(const Bytes& jpeg, int w, int h, Rect fit) {
  const int eighths = ShrinkEighths(w, h, fit);
  const Image decoded = testing::ReferenceJpegDecode(jpeg, eighths);
  if (eighths == 8) return Resample(decoded, fit.w, fit.h);
  Resampler resampler(decoded.width(), decoded.height(), fit.w, fit.h, w * eighths / 8.0, h * eighths / 8.0);
  for (int y = 0; y < decoded.height(); ++y) {
    Rgba8ToRgba16(decoded.row(y), decoded.width(), resampler.row());
    resampler.PushRow();
  }
  return resampler.Finish();
}

struct ScaleCase {
  const char* name;
  int w, h;
  int64_t optW, optH;
};

class ScaleTest : public ::testing::TestWithParam<ScaleCase> {};

// Streaming decode + resample must match decoding first and resampling the result.
TEST_P(ScaleTest, MatchesDecodeThenResample) {
  const ScaleCase& c = GetParam();
  const Image src = PatternImage(c.w, c.h, 11, true, true);
  const Rect fit = calculateFit(c.w, c.h, c.optW, c.optH);

  const Bytes png = pngOf(src);
  auto scaled = Scale(png, c.optW, c.optH);
  ASSERT_TRUE(scaled.has_value()) << scaled.error();
  ASSERT_EQ(scaled->width(), fit.w);
  ASSERT_EQ(scaled->height(), fit.h);
  EXPECT_EQ(MaxDiff(*scaled, Resample(*Decode(png), fit.w, fit.h)), 0);

  // A JPEG is decoded shrunk by the inverse DCT when fitted to a third of its size or less,
  // and that is resampled: within a level of libjpeg's own scaled decode resampled (JPEG
  // colour is resampled from 16-bit samples rather than 8-bit ones).
  const Bytes jpeg = testing::WriteJpeg(src, testing::JpegKind::kColour, 90);
  auto scaledJpeg = Scale(jpeg, c.optW, c.optH);
  ASSERT_TRUE(scaledJpeg.has_value()) << scaledJpeg.error();
  EXPECT_LE(MaxDiff(*scaledJpeg, shrunkReference(jpeg, c.w, c.h, fit)), 1);
}

INSTANTIATE_TEST_SUITE_P(Cases, ScaleTest,
                         ::testing::Values(ScaleCase{"NoOptionsKeepsSize", 40, 30, 0, 0},
                                           ScaleCase{"Width", 400, 300, 80, 0}, ScaleCase{"Height", 301, 203, 0, 50},
                                           ScaleCase{"BothSmallerRatio", 120, 90, 100, 30},
                                           ScaleCase{"LargerThanSource", 50, 40, 500, 500},
                                           ScaleCase{"ZeroHeightBecomesOne", 500, 4, 1, 0},
                                           ScaleCase{"OddShrink", 97, 33, 13, 0}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(ScaleTest, ShrinksOnLoadToTheSmallestScaleWithRoomAboveTheFit) {
  const struct {
    int w, h;
    Rect fit;
    int eighths;
  } cases[] = {
      {4000, 3000, {800, 600}, 4},    // 2/8 gives 1000 x 750, less than 1.5 times the fit
      {4000, 3000, {666, 500}, 2},    // 1000 x 750 is 1.5 times it on both sides
      {4000, 3000, {667, 500}, 4},    // a pixel wider: 1000 is short of 1.5 times it
      {4000, 3000, {1333, 1000}, 4},  // 2000 x 1500
      {4000, 3000, {1334, 1000}, 8},  // 4/8 is too small: no 3/8 or 5/8, the full size
      {4000, 3000, {2000, 1500}, 8},  // half
      {4000, 3000, {100, 75}, 1},     // 1/8 is the smallest there is
      {89, 33, {8, 3}, 1},            // rounded up as the decoder does: 12 x 5
      {4000, 3000, {500, 1000}, 4},   // both sides count: the height decides
      {4000, 100, {800, 20}, 4},      // a strip: 2000 x 50
      {1, 1, {1, 1}, 8},              // nothing to shrink
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ShrinkEighths(c.w, c.h, c.fit), c.eighths) << c.w << "x" << c.h << " to " << c.fit.w << "x" << c.fit.h;
  }
}

// A picture whose size is not a multiple of 8 decodes shrunk to a size that is not whole;
// the last row and column stand partly outside it. On fine stripes the shrunk decode stays
// within about ten levels of the full decode resampled; resampled as if those rows were
// whole, it drifts by up to half a shrunk pixel towards the far edges and is 19 to 36 off.
TEST(ScaleTest, ShrinkOnLoadKeepsThePictureInPlace) {
  const struct {
    int w, h, optW;
  } cases[] = {
      {1020, 60, 80},   // 1/8: 127.5 x 7.5
      {1021, 61, 120},  // 2/8: 255.25 x 15.25
      {1019, 77, 200},  // 4/8: 509.5 x 38.5
  };
  for (const auto& c : cases) {
    Image src = Image::Allocate(c.w, c.h);
    for (int y = 0; y < c.h; ++y) {
      for (int x = 0; x < c.w; ++x) {
        const double v =
            128 + 50 * std::sin(2 * std::numbers::pi * x / 40) + 50 * std::sin(2 * std::numbers::pi * y / 20);
        uint8_t* p = src.row(y) + 4 * x;
        p[0] = p[1] = p[2] = static_cast<uint8_t>(std::lround(v));
        p[3] = 255;
      }
    }
    const Bytes jpeg = testing::WriteJpeg(src, testing::JpegKind::kColour, 95);
    const Rect fit = calculateFit(c.w, c.h, c.optW, 0);
    ASSERT_LT(ShrinkEighths(c.w, c.h, fit), 8) << c.w << "x" << c.h;
    auto scaled = Scale(jpeg, c.optW, 0);
    ASSERT_TRUE(scaled.has_value()) << scaled.error();
    EXPECT_LE(MaxDiff(*scaled, Resample(*Decode(jpeg), fit.w, fit.h)), 12) << c.w << "x" << c.h << " to " << c.optW;
  }
}

// Shrunk on load, every sampling layout gives the right picture: the chroma planes come at
// other scales than luma and are replicated accordingly. Our colour conversion and
// libjpeg's round apart by a level, which the resampling may carry to two; a plane read at
// the wrong scale is off by far more.
TEST(ScaleTest, ShrinkOnLoadHandlesEverySampling) {
  using testing::JpegKind;
  const Image src = PatternImage(203, 131, 5, true, true);
  for (const JpegKind kind :
       {JpegKind::kColour, JpegKind::kColour422, JpegKind::kColour444, JpegKind::kColour411, JpegKind::kChromaDenser,
        JpegKind::kChromaMixed, JpegKind::kGrey, JpegKind::kProgressive}) {
    const Bytes jpeg = testing::WriteJpeg(src, kind, 90);
    for (const int width : {60, 25, 15}) {  // 4/8, 2/8, 1/8
      const Rect fit = calculateFit(203, 131, width, 0);
      auto scaled = Scale(jpeg, width, 0);
      ASSERT_TRUE(scaled.has_value()) << scaled.error();
      EXPECT_LE(MaxDiff(*scaled, shrunkReference(jpeg, 203, 131, fit)), 2)
          << "kind " << static_cast<int>(kind) << ", width " << width;
    }
  }
}

TEST(ScaleTest, SameSizeEqualsDecode) {
  const Bytes jpeg = testing::WriteJpeg(PatternImage(33, 17, 3, true, true), testing::JpegKind::kColour, 85);
  auto scaled = Scale(jpeg, 0, 0);
  ASSERT_TRUE(scaled.has_value());
  EXPECT_EQ(MaxDiff(*scaled, *Decode(jpeg)), 0);
}

}  // namespace
}  // namespace davsite::imaging
