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

  // JPEG colour is resampled from 16-bit samples: within one level of the 8-bit route.
  const Bytes jpeg = testing::WriteJpeg(src, testing::JpegKind::kColour, 90);
  auto scaledJpeg = Scale(jpeg, c.optW, c.optH);
  ASSERT_TRUE(scaledJpeg.has_value()) << scaledJpeg.error();
  EXPECT_LE(MaxDiff(*scaledJpeg, Resample(*Decode(jpeg), fit.w, fit.h)), 1);
}

INSTANTIATE_TEST_SUITE_P(Cases, ScaleTest,
                         ::testing::Values(ScaleCase{"NoOptionsKeepsSize", 40, 30, 0, 0},
                                           ScaleCase{"Width", 400, 300, 80, 0}, ScaleCase{"Height", 301, 203, 0, 50},
                                           ScaleCase{"BothSmallerRatio", 120, 90, 100, 30},
                                           ScaleCase{"LargerThanSource", 50, 40, 500, 500},
                                           ScaleCase{"ZeroHeightBecomesOne", 500, 4, 1, 0},
                                           ScaleCase{"OddShrink", 97, 33, 13, 0}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(ScaleTest, SameSizeEqualsDecode) {
  const Bytes jpeg = testing::WriteJpeg(PatternImage(33, 17, 3, true, true), testing::JpegKind::kColour, 85);
  auto scaled = Scale(jpeg, 0, 0);
  ASSERT_TRUE(scaled.has_value());
  EXPECT_EQ(MaxDiff(*scaled, *Decode(jpeg)), 0);
}

}  // namespace
}  // namespace davsite::imaging
