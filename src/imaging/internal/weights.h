// Internal: the bilinear (tent) filter taps of one axis, computed once per resampling.
//
// Destination position x samples the source at center = (x + 0.5) * scale - 0.5 with
// scale = span / dst, span being the length of the picture in source positions: src, or
// less when the source is the picture shrunk to a size that is not whole, its last
// position then lying partly outside the picture. When shrinking, the tent is widened by the scale (and its argument
// narrowed by it) so that every source position contributes. Positions outside the source
// are left out. Weights are computed in double precision; the sums use them as floats and
// divide by the weight total at the end of a pass.
//
// The positions with a non-zero weight are consecutive, so each destination position gets
// a window of `taps` consecutive source positions starting at first[x], the same length
// for all, padded with zero weights. A window may reach past the last source position
// (up to `reach` positions in all) when the source is shorter than the window; callers
// pad their rows with zeros that far.
#pragma once
#ifndef DAVSITE_INTERNAL_DAVSITE_IMAGING
#error "internal to davsite_imaging: include it from the module's own sources only"
#endif

#include <cstddef>
#include <cstdint>
#include <vector>

namespace davsite::imaging {

struct AxisWeights {
  int dst = 0;
  int taps = 0;                // window length: the most non-zero taps any position has, made even
  int reach = 0;               // source positions any window touches: max(first + taps)
  std::vector<int32_t> first;  // dst first source positions of the windows
  std::vector<int32_t> begin;  // dst offsets in the window of the first non-zero weight
  std::vector<int32_t> end;    // dst offsets in the window past the last non-zero weight
  std::vector<float> weight;   // dst * taps window weights
  std::vector<float> quad;     // dst * taps * 4: each weight four times (one per channel)
  std::vector<float> inv;      // dst reciprocals of the weight totals
  std::vector<float> scale;    // dst reciprocals of the weight totals divided by 0xffff

  const float* weights(int x) const { return weight.data() + static_cast<std::size_t>(x) * taps; }
  const float* quads(int x) const { return quad.data() + static_cast<std::size_t>(x) * taps * 4; }
  // Returns the last source position with a non-zero weight for x.
  int last(int x) const { return first[x] + end[x] - 1; }
};

// Returns the taps for resampling src positions, spanning span, onto dst positions.
// REQUIRES: src >= 1, dst >= 1, src - 1 < span <= src.
AxisWeights MakeAxisWeights(int dst, int src, double span);

}  // namespace davsite::imaging
