// Helpers for the imaging tests: writers of PNG and JPEG test files and image builders.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "imaging/image.h"

namespace davsite::imaging::testing {

using Bytes = std::vector<uint8_t>;

// A PNG to write: raw samples packed as the colour type and depth require.
struct PngLayout {
  int width = 0;
  int height = 0;
  int colorType = 0;  // 0 grey, 2 RGB, 3 palette, 4 grey+alpha, 6 RGBA
  int bitDepth = 8;
  bool interlaced = false;
  std::vector<uint8_t> palette;       // RGB triples (colour type 3)
  std::vector<uint8_t> paletteAlpha;  // tRNS for colour type 3
  bool hasTrns = false;               // tRNS key colour for types 0 and 2
  uint16_t trnsGrey = 0, trnsRed = 0, trnsGreen = 0, trnsBlue = 0;
};

// Returns the PNG file; samples hold the rows packed as in the file (16-bit big-endian).
Bytes WritePng(const PngLayout& layout, const Bytes& samples);

enum class JpegKind {
  kColour,  // YCbCr 4:2:0
  kColour422,
  kColour444,
  kColour411,
  kChromaDenser,  // chroma sampled 2x1, luma 1x1: not a multiple, decoded another way
  kChromaMixed,   // luma 2x2, Cb 1x2, Cr 1x1: the two chroma planes advance at other rates
  kGrey,
  kCmykAdobe,
  kProgressive,
};

// Returns a JPEG of img at the quality: colour from RGB; grey from R; CMYK with cyan,
// magenta, yellow ink 255 - R, 255 - G, 255 - B and no black, stored inverted (255 = no
// ink) and marked as Adobe's writers do.
Bytes WriteJpeg(const Image& img, JpegKind kind, int quality);

// Returns the progressive JPEG jpeg with its last scan repeated so that it holds `extra`
// more scans: the shape of a "scan bomb", each scan a pass over every coefficient.
// Decoders accept the repeats with a warning. REQUIRES: jpeg is progressive.
Bytes RepeatLastScan(const Bytes& jpeg, int extra);

// Returns the picture as libjpeg itself decodes it to RGB (chroma replicated, not
// smoothed), opaque, with the inverse DCT scaled to scaleEighths / 8.
Image ReferenceJpegDecode(const Bytes& jpeg, int scaleEighths = 8);

// Returns a w x h premultiplied image filled by a deterministic pseudo-random pattern
// (smooth when smooth is set), colour never above alpha.
Image PatternImage(int w, int h, uint32_t seed, bool opaque, bool smooth = false);

// Returns the largest per-channel difference; sizes must match.
int MaxDiff(const Image& a, const Image& b);

// Views a string's bytes.
inline std::span<const uint8_t> AsBytes(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

}  // namespace davsite::imaging::testing
