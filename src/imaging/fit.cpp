#include "imaging/fit.h"

#include <algorithm>
#include <cmath>

namespace davsite::imaging {
namespace {

// The reduced inverse DCTs a decode may use, smallest first. libjpeg also offers 3/8 and
// 5/8 to 7/8, but its inverse DCTs of those sizes are plain C: 3/8 costs more than 4/8, and
// 5/8 to 7/8 more than the full decode.
constexpr int kShrinkEighths[] = {1, 2, 4};

// The decoded picture is at least kShrinkMarginNum / kShrinkMarginDen times the fitted size
// on each side. A reduced inverse DCT keeps some aliasing of the detail it drops; decoded
// barely above the fitted size, the resampling passes it on (grainy or leafy photographs
// then differ visibly from the full decode), while at 1.5 times its tent averages it away.
constexpr int kShrinkMarginNum = 3;
constexpr int kShrinkMarginDen = 2;

}  // namespace

Rect calculateFit(int width, int height, int64_t optWidth, int64_t optHeight) {
  const bool limitW = optWidth > 0;
  const bool limitH = optHeight > 0;
  const Rect bounds{width, height};
  if (!limitW && !limitH) return bounds;
  // Every limiting side at least as large as the source: the picture is never enlarged.
  if ((!limitW || optWidth >= width) && (!limitH || optHeight >= height)) return bounds;

  const double ratioW = static_cast<double>(optWidth) / width;
  const double ratioH = static_cast<double>(optHeight) / height;
  double scale;
  if (limitW && limitH) {
    scale = std::min(ratioW, ratioH);
  } else {
    scale = limitW ? ratioW : ratioH;
  }
  // std::round rounds halves away from zero. The scale is below 1 here, so both products
  // stay within int range.
  const auto side = [scale](int n) { return std::max(1, static_cast<int>(std::round(n * scale))); };
  return Rect{side(width), side(height)};
}

int ShrinkEighths(int width, int height, Rect fit) {
  constexpr int kFull = 8;
  const auto scaled = [](int n, int eighths) { return (std::int64_t{n} * eighths + 7) / 8; };
  const auto roomy = [](std::int64_t decoded, int wanted) {
    return kShrinkMarginDen * decoded >= kShrinkMarginNum * std::int64_t{wanted};
  };
  for (const int eighths : kShrinkEighths) {
    if (roomy(scaled(width, eighths), fit.w) && roomy(scaled(height, eighths), fit.h)) return eighths;
  }
  return kFull;
}

}  // namespace davsite::imaging
