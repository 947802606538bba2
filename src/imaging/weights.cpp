#include "weights.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace davsite::imaging {

AxisWeights MakeAxisWeights(int dst, int src) {
  const double scale = static_cast<double>(src) / dst;
  double halfWidth = 1;
  double argScale = 1;
  if (scale > 1) {
    halfWidth *= scale;
    argScale = 1 / scale;
  }

  std::vector<std::vector<std::pair<int32_t, double>>> taps(dst);
  std::size_t most = 1;
  for (int x = 0; x < dst; ++x) {
    const double center = (x + 0.5) * scale - 0.5;
    const auto lo = static_cast<int64_t>(std::max(0.0, std::floor(center - halfWidth)));
    const auto hi = std::min<int64_t>(src, static_cast<int64_t>(std::ceil(center + halfWidth)));
    for (int64_t c = lo; c < hi; ++c) {
      const double t = std::abs((center - static_cast<double>(c)) * argScale);
      if (t >= 1) continue;
      const double w = 1 - t;
      if (w == 0) continue;
      taps[x].emplace_back(static_cast<int32_t>(c), w);
    }
    // The tent around any center inside the source always covers a position, but a lone
    // nearest tap keeps the division below defined whatever the rounding did.
    if (taps[x].empty()) {
      const auto nearest = std::clamp<int64_t>(std::llround(center), 0, src - 1);
      taps[x].emplace_back(static_cast<int32_t>(nearest), 1.0);
    }
    most = std::max(most, taps[x].size());
  }

  AxisWeights out;
  out.dst = dst;
  out.taps = static_cast<int>(most);
  out.coord.resize(static_cast<std::size_t>(dst) * most);
  out.weight.resize(static_cast<std::size_t>(dst) * most, 0.0);
  out.inv.resize(dst);
  out.last.resize(dst);
  for (int x = 0; x < dst; ++x) {
    double total = 0;
    const std::size_t base = static_cast<std::size_t>(x) * most;
    for (std::size_t k = 0; k < most; ++k) {
      if (k < taps[x].size()) {
        out.coord[base + k] = taps[x][k].first;
        out.weight[base + k] = taps[x][k].second;
        total += taps[x][k].second;
      } else {
        // A zero weight on a real position adds exactly nothing to the sum.
        out.coord[base + k] = taps[x].back().first;
      }
    }
    out.inv[x] = 1 / total;
    out.last[x] = taps[x].back().first;
  }
  return out;
}

}  // namespace davsite::imaging
