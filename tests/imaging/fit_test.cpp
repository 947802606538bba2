/*
 * Checks the size an image is scaled to within an optional width and height. Each case passes a
 * source size and two limits to calculateFit and compares the resulting rectangle, which keeps the
 * aspect ratio up to rounding and does not exceed the source.
 */
#include "imaging/fit.h"

#include <gtest/gtest.h>

namespace davsite::imaging {
namespace {

struct FitCase {
  const char* name;
  int w, h;
  // Limits are 64 bits wide, and zero or less means no limit on that side.
  int64_t optW, optH;
  Rect want;
};

class FitTest : public ::testing::TestWithParam<FitCase> {};

TEST_P(FitTest, Fits) {
  const FitCase& c = GetParam();
  EXPECT_EQ(calculateFit(c.w, c.h, c.optW, c.optH), c.want);
}

// With two limits the smaller ratio decides: 2000/1000 is 2 and 400/800 is 0.5, so 1000 x 800
// becomes 500 x 400. A side of exactly half a pixel, 5 * 0.1, rounds up to 1, and a side that
// would round to 0 is held at 1. INT64_MAX must not overflow on the way: the height 8 still
// decides.
INSTANTIATE_TEST_SUITE_P(Cases, FitTest,
                         ::testing::Values(FitCase{"WidthLimits", 1000, 800, 300, 0, {300, 240}},
                                           FitCase{"SmallerRatioWins", 1000, 800, 2000, 400, {500, 400}},
                                           FitCase{"WiderThanSourceKeepsSize", 1000, 800, 2000, 0, {1000, 800}},
                                           FitCase{"NoLimits", 1000, 800, 0, 0, {1000, 800}},
                                           FitCase{"HalfRoundsAwayFromZero", 1000, 5, 100, 0, {100, 1}},
                                           FitCase{"NegativeLimitsNothing", 1000, 800, -1, 5000, {1000, 800}},
                                           FitCase{"BothNegative", 1000, 800, -7, -7, {1000, 800}},
                                           FitCase{"HeightLimits", 1000, 800, 0, 200, {250, 200}},
                                           FitCase{"EqualSidesKeepSize", 1000, 800, 1000, 800, {1000, 800}},
                                           FitCase{
                                               "HeightLimitsWidthIgnoredWhenNegative", 1000, 800, -1, 400, {500, 400}},
                                           FitCase{"OneSmallerByOne", 1000, 800, 999, 0, {999, 799}},  // 799.2
                                           FitCase{"RoundsUpAboveHalf", 3, 3, 2, 0, {2, 2}},           // 2 x 2
                                           FitCase{"ZeroSideBecomesOne", 1000, 10, 1, 0, {1, 1}},      // 1 x 0.01
                                           FitCase{"HugeLimitOnOneSide", 1000, 800, INT64_MAX, 8, {10, 8}},
                                           FitCase{"OnePixelSource", 1, 1, 1, 1, {1, 1}}),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace davsite::imaging
