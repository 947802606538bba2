#include "imaging/fit.h"

#include <algorithm>
#include <cmath>

namespace davsite::imaging {
namespace {

// The reduced inverse DCTs a decode may use, smallest first.
constexpr int kShrinkEighths[] = {1, 2, 3, 4};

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
  if (2 * std::int64_t{fit.w} > width || 2 * std::int64_t{fit.h} > height) return kFull;
  const auto scaled = [](int n, int eighths) { return static_cast<int>((std::int64_t{n} * eighths + 7) / 8); };
  for (const int eighths : kShrinkEighths) {
    if (scaled(width, eighths) >= fit.w && scaled(height, eighths) >= fit.h) return eighths;
  }
  return kFull;
}

}  // namespace davsite::imaging
