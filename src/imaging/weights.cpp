#include "internal/weights.h"

#include <algorithm>
#include <cmath>

namespace davsite::imaging {

namespace {

struct Window {
  double center;
  int64_t lo, hi;  // source positions [lo, hi) that may contribute
};

}  // namespace

AxisWeights MakeAxisWeights(int dst, int src, double span) {
  const double scale = span / dst;
  double halfWidth = 1;
  double argScale = 1;
  if (scale > 1) {
    halfWidth *= scale;
    argScale = 1 / scale;
  }
  const auto window = [&](int x) {
    const double center = (x + 0.5) * scale - 0.5;
    const auto lo = static_cast<int64_t>(std::max(0.0, std::floor(center - halfWidth)));
    const auto hi = std::min<int64_t>(src, static_cast<int64_t>(std::ceil(center + halfWidth)));
    return Window{center, lo, hi};
  };
  const auto tent = [&](const Window& win, int64_t c) {
    const double t = std::abs((win.center - static_cast<double>(c)) * argScale);
    return t >= 1 ? 0.0 : 1 - t;
  };

  // The tent is zero only at the ends of a window, so the non-zero taps are [a, b).
  std::vector<int64_t> a(dst), b(dst);
  int most = 1;
  for (int x = 0; x < dst; ++x) {
    const Window win = window(x);
    a[x] = win.hi;
    b[x] = win.lo;
    for (int64_t c = win.lo; c < win.hi; ++c) {
      if (tent(win, c) == 0) continue;
      a[x] = std::min(a[x], c);
      b[x] = c + 1;
    }
    // Any center inside the source is covered; the nearest position stands in should
    // rounding ever leave a window empty.
    if (a[x] >= b[x]) {
      a[x] = std::clamp<int64_t>(std::llround(win.center), 0, src - 1);
      b[x] = a[x] + 1;
    }
    most = std::max(most, static_cast<int>(b[x] - a[x]));
  }
  most += most % 2;

  AxisWeights out;
  out.dst = dst;
  out.taps = most;
  const std::size_t total = static_cast<std::size_t>(dst) * most;
  out.first.resize(dst);
  out.begin.resize(dst);
  out.end.resize(dst);
  out.weight.assign(total, 0.0f);
  out.quad.assign(total * 4, 0.0f);
  out.inv.resize(dst);
  out.scale.resize(dst);
  for (int x = 0; x < dst; ++x) {
    const Window win = window(x);
    // Windows near the end start earlier so they stay inside the source where it is long
    // enough.
    const int64_t first = std::max<int64_t>(0, std::min<int64_t>(a[x], src - most));
    out.first[x] = static_cast<int32_t>(first);
    out.begin[x] = static_cast<int32_t>(a[x] - first);
    out.end[x] = static_cast<int32_t>(b[x] - first);
    out.reach = std::max(out.reach, static_cast<int>(first) + most);
    const std::size_t base = static_cast<std::size_t>(x) * most;
    double sum = 0;
    for (int64_t c = a[x]; c < b[x]; ++c) {
      double w = tent(win, c);
      if (w == 0) w = 1;  // only the stand-in tap above
      out.weight[base + (c - first)] = static_cast<float>(w);
      sum += w;
    }
    for (int k = 0; k < most; ++k) std::fill_n(out.quad.begin() + 4 * (base + k), 4, out.weight[base + k]);
    const double inv = 1 / sum;
    out.inv[x] = static_cast<float>(inv);
    out.scale[x] = static_cast<float>(inv / 0xffff);
  }
  return out;
}

}  // namespace davsite::imaging
