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

// Returns the scale, in eighths (1, 2, 4 or 8), at which a JPEG of width x height is best
// decoded for an output of size fit: the smallest of 1/8, 2/8 and 4/8 whose decoded size
// (each side times the eighths over 8, rounded up, as the decoder does) is still at least
// 1.5 times fit on both sides; 8 (the full size) when none is.
int ShrinkEighths(int width, int height, Rect fit);

}  // namespace davsite::imaging
