#include "imaging/scale.h"

#include <gtest/gtest.h>

#include "imaging/fit.h"
#include "internal/decode.h"
#include "internal/resample.h"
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

  // A JPEG is decoded shrunk by the inverse DCT when fitted to half its size or less, and
  // that is resampled: within a level of libjpeg's own scaled decode resampled (JPEG colour
  // is resampled from 16-bit samples rather than 8-bit ones).
  const Bytes jpeg = testing::WriteJpeg(src, testing::JpegKind::kColour, 90);
  auto scaledJpeg = Scale(jpeg, c.optW, c.optH);
  ASSERT_TRUE(scaledJpeg.has_value()) << scaledJpeg.error();
  const Image reference = testing::ReferenceJpegDecode(jpeg, ShrinkEighths(c.w, c.h, fit));
  EXPECT_LE(MaxDiff(*scaledJpeg, Resample(reference, fit.w, fit.h)), 1);
}

INSTANTIATE_TEST_SUITE_P(Cases, ScaleTest,
                         ::testing::Values(ScaleCase{"NoOptionsKeepsSize", 40, 30, 0, 0},
                                           ScaleCase{"Width", 400, 300, 80, 0}, ScaleCase{"Height", 301, 203, 0, 50},
                                           ScaleCase{"BothSmallerRatio", 120, 90, 100, 30},
                                           ScaleCase{"LargerThanSource", 50, 40, 500, 500},
                                           ScaleCase{"ZeroHeightBecomesOne", 500, 4, 1, 0},
                                           ScaleCase{"OddShrink", 97, 33, 13, 0}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(ScaleTest, ShrinksOnLoadToTheSmallestScaleAtLeastTheFit) {
  const struct {
    int w, h;
    Rect fit;
    int eighths;
  } cases[] = {
      {4000, 3000, {800, 600}, 2},                                // 1000 x 750
      {4000, 3000, {2000, 1500}, 4},                              // exactly half
      {4000, 3000, {2001, 1501}, 8},                              // more than half: full size
      {4000, 3000, {1500, 1125}, 3},                              // 1500 x 1125 exactly
      {4000, 3000, {500, 375}, 1},   {4000, 3000, {100, 75}, 1},  // 1/8 is the smallest there is
      {97, 33, {13, 4}, 1},                                       // rounded up: 13 x 5
      {3000, 4000, {600, 800}, 2},                                // portrait: both sides count
      {4000, 100, {800, 20}, 2},                                  // 1000 x 25
      {4000, 10, {800, 2}, 2},                                    // the long side decides: 1/8 gives 500 x 2
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ShrinkEighths(c.w, c.h, c.fit), c.eighths) << c.w << "x" << c.h << " to " << c.fit.w << "x" << c.fit.h;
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
    for (const int width : {100, 60, 25}) {
      const Rect fit = calculateFit(203, 131, width, 0);
      auto scaled = Scale(jpeg, width, 0);
      ASSERT_TRUE(scaled.has_value()) << scaled.error();
      const Image reference = testing::ReferenceJpegDecode(jpeg, ShrinkEighths(203, 131, fit));
      EXPECT_LE(MaxDiff(*scaled, Resample(reference, fit.w, fit.h)), 2)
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
