/*
 * Checks Resample against a slow reference written straight from the filter's definition, on noise
 * and on smooth gradients. referenceTaps turns a pair of sizes into weighted source positions, and
 * referenceResample applies them first along rows, then along columns, as the expected picture.
 * The parameterised cases compare the two within one level; the plain tests below them pin down
 * properties that need no reference, such as exact copies and unchanged flat colour.
 */
#include "internal/resample.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "test_images.h"

namespace davsite::imaging {
namespace {

using testing::MaxDiff;
using testing::PatternImage;

// A direct transcription of the bilinear filter: the tent weights of each destination
// position are recomputed from scratch, in double precision, with no padding or tables.
double tent(double t) { return t < 1 ? 1 - t : 0; }

// Returns, for each destination position, the source positions under its tent and their weights,
// which sum to 1. Shrinking 10 to 3 gives scale 3.33, so position 0 is centred at 1.17 and takes
// columns 0 to 4 with raw weights 0.65, 0.95, 0.75, 0.45 and 0.15, each then divided by their sum,
// 2.95.
std::vector<std::vector<std::pair<int, double>>> referenceTaps(int dst, int src) {
  const double scale = static_cast<double>(src) / dst;
  // When enlarging, the tent keeps a half-width of one source pixel; a narrower one could fall
  // between two pixels and leave a position without taps.
  const double support = scale > 1 ? scale : 1;
  std::vector<std::vector<std::pair<int, double>>> taps(dst);
  for (int x = 0; x < dst; ++x) {
    const double center = (x + 0.5) * scale - 0.5;
    double total = 0;
    for (int c = 0; c < src; ++c) {
      const double w = tent(std::abs(center - c) / support);
      if (w > 0) {
        taps[x].emplace_back(c, w);
        total += w;
      }
    }
    // Dividing by the total also makes up for the part of a tent that hangs over the picture's
    // edge, so borders don't darken.
    for (auto& t : taps[x]) t.second /= total;
  }
  return taps;
}

Image referenceResample(const Image& src, int dw, int dh) {
  const int sw = src.width();
  const int sh = src.height();
  const auto hx = referenceTaps(dw, sw);
  const auto hy = referenceTaps(dh, sh);
  std::vector<double> tmp(static_cast<std::size_t>(dw) * sh * 4);
  for (int y = 0; y < sh; ++y) {
    for (int x = 0; x < dw; ++x) {
      for (int c = 0; c < 4; ++c) {
        double s = 0;
        // Multiplying by 0x101 widens 8 bits to 16 so that 255 becomes 0xffff, and the division
        // below brings the sum to the range 0 to 1.
        for (auto [sx, w] : hx[x]) s += w * src.row(y)[4 * sx + c] * 0x101;
        tmp[(static_cast<std::size_t>(y) * dw + x) * 4 + c] = s / 0xffff;
      }
    }
  }
  Image out = Image::Allocate(dw, dh);
  for (int y = 0; y < dh; ++y) {
    for (int x = 0; x < dw; ++x) {
      double px[4] = {0, 0, 0, 0};
      for (int c = 0; c < 4; ++c) {
        for (auto [sy, w] : hy[y]) px[c] += w * tmp[(static_cast<std::size_t>(sy) * dw + x) * 4 + c];
      }
      for (int c = 0; c < 4; ++c) {
        // Colour is premultiplied, so it is held at or below alpha; for alpha itself the minimum
        // changes nothing.
        const double v = std::min(px[c], px[3]) * 0xffff;
        // The 16-bit value is cut to its high byte, not rounded: 200 was widened to 51400, and
        // 51400 >> 8 is 200 again.
        out.row(y)[4 * x + c] = static_cast<uint8_t>(static_cast<uint32_t>(std::clamp(v, 0.0, 65535.0)) >> 8);
      }
    }
  }
  return out;
}

// One resize from sw x sh to dw x dh; opaque selects a source with alpha 255 throughout instead of
// random alpha.
struct ResampleCase {
  const char* name;
  int sw, sh, dw, dh;
  bool opaque;
};

class ResampleTest : public ::testing::TestWithParam<ResampleCase> {};

TEST_P(ResampleTest, AgreesWithReference) {
  const ResampleCase& c = GetParam();
  for (bool smooth : {false, true}) {
    const Image src = PatternImage(c.sw, c.sh, 7, c.opaque, smooth);
    const Image got = Resample(src, c.dw, c.dh);
    ASSERT_EQ(got.width(), c.dw);
    ASSERT_EQ(got.height(), c.dh);
    EXPECT_LE(MaxDiff(got, referenceResample(src, c.dw, c.dh)), 1) << (smooth ? "smooth" : "noise");
    for (int y = 0; y < got.height(); ++y) {
      for (int x = 0; x < got.width(); ++x) {
        const uint8_t* p = got.row(y) + 4 * x;
        ASSERT_LE(std::max({p[0], p[1], p[2]}), p[3]) << "colour above alpha at " << x << "," << y;
      }
    }
  }
}

// The names become part of the test names, so they must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, ResampleTest,
    ::testing::Values(
        ResampleCase{"ShrinkByFive", 100, 75, 20, 15, true}, ResampleCase{"ShrinkTransparent", 100, 75, 20, 15, false},
        ResampleCase{"ShrinkOddSizes", 97, 61, 13, 7, false}, ResampleCase{"ShrinkSlightly", 64, 48, 63, 47, true},
        ResampleCase{"ShrinkOneAxisOnly", 50, 40, 50, 9, false},
        ResampleCase{"ShrinkOtherAxisOnly", 50, 40, 11, 40, false}, ResampleCase{"ToOnePixel", 33, 17, 1, 1, false},
        ResampleCase{"ToOneColumn", 33, 17, 1, 9, true}, ResampleCase{"ToOneRow", 33, 17, 5, 1, true},
        ResampleCase{"FromOneColumn", 1, 40, 1, 7, false}, ResampleCase{"FromOneRow", 40, 1, 3, 1, false},
        ResampleCase{"Enlarge", 9, 7, 31, 20, false}, ResampleCase{"EnlargeFromOnePixel", 1, 1, 4, 3, false},
        ResampleCase{"WideDestinationGroupsOfFour", 301, 3, 117, 2, true}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(ResampleTest, SameSizeCopiesExactly) {
  const Image src = PatternImage(23, 11, 3, false);
  EXPECT_EQ(MaxDiff(Resample(src, 23, 11), src), 0);
}

// The values are chosen to expose small errors: 1 drops to 0 if a weight sum falls noticeably
// short, and 200 lies just below the alpha of 201.
TEST(ResampleTest, UniformColourStaysExact) {
  Image src = Image::Allocate(41, 29);
  for (std::size_t i = 0; i < src.size_bytes(); i += 4) {
    src.data()[i] = 200;
    src.data()[i + 1] = 100;
    src.data()[i + 2] = 1;
    src.data()[i + 3] = 201;
  }
  for (auto [dw, dh] : {std::pair{7, 5}, std::pair{41, 3}, std::pair{1, 1}, std::pair{60, 40}}) {
    const Image got = Resample(src, dw, dh);
    for (std::size_t i = 0; i < got.size_bytes(); i += 4) {
      ASSERT_EQ(got.data()[i], 200);
      ASSERT_EQ(got.data()[i + 1], 100);
      ASSERT_EQ(got.data()[i + 2], 1);
      ASSERT_EQ(got.data()[i + 3], 201);
    }
  }
}

TEST(ResampleTest, EveryColumnContributesWhenShrinking) {
  // One bright column among black ones must show up, however the taps fall.
  for (int bright = 0; bright < 10; ++bright) {
    Image src = Image::Allocate(10, 1);
    std::fill(src.data(), src.data() + src.size_bytes(), 0);
    for (int x = 0; x < 10; ++x) src.row(0)[4 * x + 3] = 255;
    std::fill(src.row(0) + 4 * bright, src.row(0) + 4 * bright + 3, 255);
    const Image got = Resample(src, 3, 1);
    int total = 0;
    for (int x = 0; x < 3; ++x) total += got.row(0)[4 * x];
    EXPECT_GT(total, 0) << "column " << bright;
  }
}

}  // namespace
}  // namespace davsite::imaging
