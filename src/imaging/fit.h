// Output sizes: the rectangle a picture is scaled to for a requested largest width and
// height. Pure functions, safe from any thread.
#pragma once

#include <cstdint>

namespace davsite::imaging {

// Size of a rectangle anchored at the origin.
struct Rect {
  int w = 0;
  int h = 0;
  friend bool operator==(const Rect&, const Rect&) = default;
};

// Returns the size of a width x height picture limited to optWidth x optHeight with its
// aspect ratio kept. A requested side limits only when it is greater than 0; the result is
// never larger than the source. Both sides use one scale, the smaller of the limiting
// ratios, and each product is rounded to the nearest integer with halves away from zero.
// A side that would round to 0 becomes 1, so the result is always a drawable picture.
// REQUIRES: width >= 1, height >= 1.
Rect calculateFit(int width, int height, int64_t optWidth, int64_t optHeight);

}  // namespace davsite::imaging
