// Internal: the bilinear (tent) filter taps of one axis, computed once per resampling.
//
// Destination position x samples the source at center = (x + 0.5) * scale - 0.5 with
// scale = src / dst. When shrinking, the tent is widened by the scale (and its argument
// narrowed by it) so that every source position contributes. Positions outside the source
// are left out; each position's weights are divided by their sum at the end of a pass, as
// inv[x].
#pragma once

#include <cstdint>
#include <vector>

namespace davsite::imaging {

struct AxisWeights {
  int dst = 0;
  int taps = 0;                 // taps per destination position (padded to the largest)
  std::vector<int32_t> coord;   // dst * taps source positions; padding repeats a real one
  std::vector<double> weight;   // dst * taps raw tent weights; padding is 0
  std::vector<double> inv;      // dst reciprocals of the weight sums
  std::vector<int32_t> last;    // dst largest source position used

  const int32_t* coords(int x) const { return coord.data() + static_cast<std::size_t>(x) * taps; }
  const double* weights(int x) const { return weight.data() + static_cast<std::size_t>(x) * taps; }
};

// Returns the taps for resampling src positions onto dst positions.
// REQUIRES: src >= 1, dst >= 1.
AxisWeights MakeAxisWeights(int dst, int src);

}  // namespace davsite::imaging
