/*
 * Round-trips generated images through the PNG decoder. For each parameter set, a pseudo-random
 * pattern is packed into raw samples while the expected premultiplied RGBA is computed alongside
 * from the same values. The samples are encoded with WritePng, decoded, and compared pixel by
 * pixel with that expectation.
 */
#include "internal/decode.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "test_images.h"

namespace davsite::imaging {
namespace {

using testing::Bytes;
using testing::PngLayout;
using testing::WritePng;

struct PngCase {
  const char* name;
  int colorType;
  int bitDepth;
  bool interlaced = false;
  bool trns = false;  // key colour (types 0, 2) or palette alpha (type 3)
};

// Samples per pixel for a PNG colour type; grey (0) and palette (3) share the default of one.
int channels(int colorType) {
  switch (colorType) {
    case 2: return 3;
    case 4: return 2;
    case 6: return 4;
    default: return 1;
  }
}

// Writes the packed samples of one image and computes the premultiplied 8-bit pixels a
// decoder must produce: samples are widened to 16 bits (low depths replicated), the colour
// multiplied by alpha at 16 bits, and the high byte kept.
struct Expected {
  PngLayout layout;
  // Rows run top to bottom, each padded to a whole byte, even for interlaced cases.
  Bytes samples;
  Image want;
};

Expected build(const PngCase& c, int w, int h) {
  Expected e;
  e.layout.width = w;
  e.layout.height = h;
  e.layout.colorType = c.colorType;
  e.layout.bitDepth = c.bitDepth;
  e.layout.interlaced = c.interlaced;
  const int depth = c.bitDepth;
  const uint32_t maxSample = (1u << depth) - 1;
  const int nch = channels(c.colorType);
  const int entries = c.colorType == 3 ? std::min(256, 1 << depth) : 0;
  // The casts wrap modulo 256 to spread the colours: entry 3 is (122, 216, 47), since 303 wraps to
  // 47.
  for (int i = 0; i < entries; ++i) {
    e.layout.palette.push_back(static_cast<uint8_t>(i * 37 + 11));
    e.layout.palette.push_back(static_cast<uint8_t>(255 - i * 13));
    e.layout.palette.push_back(static_cast<uint8_t>(i * 101));
  }
  if (c.trns && c.colorType == 3) {
    // Fewer alpha entries than palette entries: the rest are opaque.
    for (int i = 0; i < std::max(1, entries - 1); ++i) e.layout.paletteAlpha.push_back(static_cast<uint8_t>(i * 97));
  }
  // The key colour is the sample value 1 (every channel), which the pattern below hits.
  if (c.trns && c.colorType != 3) {
    e.layout.hasTrns = true;
    e.layout.trnsGrey = e.layout.trnsRed = e.layout.trnsGreen = e.layout.trnsBlue = 1;
  }

  // Scales so that the maximum sample becomes 0xffff. At depth 2 the factor is 255 / 3 = 85, so
  // sample 2 gives 170, then 0xaaaa.
  const auto widen = [depth](uint32_t v) -> uint32_t {
    if (depth == 16) return v;
    const uint32_t v8 = depth == 8 ? v : v * (255 / ((1u << depth) - 1));
    return v8 * 0x101;
  };

  e.want = Image::Allocate(w, h);
  // Rounds up to whole bytes: 13 one-bit pixels take 2 bytes. The zero fill matters because
  // low-depth samples are ORed in.
  const std::size_t rowBytes = (static_cast<std::size_t>(w) * nch * depth + 7) / 8;
  e.samples.assign(rowBytes * h, 0);
  // A fixed seed keeps the pattern identical on every run.
  uint32_t seed = 12345;
  for (int y = 0; y < h; ++y) {
    std::size_t bit = 0;
    for (int x = 0; x < w; ++x) {
      uint32_t s[4];
      for (int ch = 0; ch < nch; ++ch) {
        seed = seed * 1103515245u + 12345u;
        // Every fifth pixel carries the key colour 1.
        s[ch] = (x % 5 == 2) ? 1 : (seed >> 8) % (maxSample + 1);
        if (c.colorType == 3) s[ch] %= static_cast<uint32_t>(entries);
        uint8_t* row = e.samples.data() + rowBytes * y;
        // PNG stores 16-bit samples high byte first.
        if (depth == 16) {
          row[bit / 8] = static_cast<uint8_t>(s[ch] >> 8);
          row[bit / 8 + 1] = static_cast<uint8_t>(s[ch]);
        } else {
          // Packs from the high bit down: at depth 2, the second pixel (bit 2) is shifted left by
          // 4.
          row[bit / 8] |= static_cast<uint8_t>(s[ch] << (8 - depth - bit % 8));
        }
        bit += depth;
      }
      uint32_t r, g, b, a = 0xffff;
      switch (c.colorType) {
        case 0:
          r = g = b = widen(s[0]);
          // The key is matched against the raw sample, before widening.
          if (c.trns && s[0] == 1) a = 0;
          break;
        case 2:
          r = widen(s[0]), g = widen(s[1]), b = widen(s[2]);
          // A pixel is transparent only when all three channels match the key.
          if (c.trns && s[0] == 1 && s[1] == 1 && s[2] == 1) a = 0;
          break;
        case 3:
          r = e.layout.palette[3 * s[0]] * 0x101u;
          g = e.layout.palette[3 * s[0] + 1] * 0x101u;
          b = e.layout.palette[3 * s[0] + 2] * 0x101u;
          // Indices past the end of the alpha list keep the opaque default.
          if (s[0] < e.layout.paletteAlpha.size()) a = e.layout.paletteAlpha[s[0]] * 0x101u;
          break;
        case 4:
          r = g = b = widen(s[0]);
          a = widen(s[1]);
          break;
        default:
          r = widen(s[0]), g = widen(s[1]), b = widen(s[2]);
          a = widen(s[3]);
          break;
      }
      uint8_t* p = e.want.row(y) + 4 * x;
      // The largest product, 0xffff * 0xffff, still fits in 32 bits. Division precedes the shift:
      // colour 200 with alpha 128 gives 51400 * 32896 / 65535 = 25800, and the high byte is 100.
      p[0] = static_cast<uint8_t>(r * a / 0xffff >> 8);
      p[1] = static_cast<uint8_t>(g * a / 0xffff >> 8);
      p[2] = static_cast<uint8_t>(b * a / 0xffff >> 8);
      p[3] = static_cast<uint8_t>(a >> 8);
    }
  }
  return e;
}

class PngDecodeTest : public ::testing::TestWithParam<PngCase> {};

TEST_P(PngDecodeTest, DecodesToPremultipliedRgba) {
  // Width 13 leaves rows at depths below 8 ending partway through a byte, and puts the key value
  // in columns 2, 7 and 12.
  const Expected e = build(GetParam(), 13, 6);
  const Bytes png = WritePng(e.layout, e.samples);
  auto got = Decode(png);
  ASSERT_TRUE(got.has_value()) << got.error();
  // Size mismatches must stop the test here, since the loop reads rows using these dimensions.
  ASSERT_EQ(got->width(), 13);
  ASSERT_EQ(got->height(), 6);
  for (int y = 0; y < 6; ++y) {
    for (int x = 0; x < 13; ++x) {
      ASSERT_EQ(0, std::memcmp(got->row(y) + 4 * x, e.want.row(y) + 4 * x, 4))
          << "pixel " << x << "," << y << " got " << int(got->row(y)[4 * x]) << " " << int(got->row(y)[4 * x + 3])
          << " want " << int(e.want.row(y)[4 * x]) << " " << int(e.want.row(y)[4 * x + 3]);
    }
  }
}

// The case name becomes the test suffix, so it must be unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    Variants, PngDecodeTest,
    ::testing::Values(PngCase{"Grey1", 0, 1}, PngCase{"Grey2", 0, 2}, PngCase{"Grey4", 0, 4}, PngCase{"Grey8", 0, 8},
                      PngCase{"Grey16", 0, 16}, PngCase{"Grey8Key", 0, 8, false, true},
                      PngCase{"Grey16Key", 0, 16, false, true}, PngCase{"Grey2Key", 0, 2, false, true},
                      PngCase{"GreyAlpha8", 4, 8}, PngCase{"GreyAlpha16", 4, 16}, PngCase{"Rgb8", 2, 8},
                      PngCase{"Rgb16", 2, 16}, PngCase{"Rgb8Key", 2, 8, false, true},
                      PngCase{"Rgb16Key", 2, 16, false, true}, PngCase{"Palette1", 3, 1}, PngCase{"Palette2", 3, 2},
                      PngCase{"Palette4", 3, 4}, PngCase{"Palette8", 3, 8}, PngCase{"Palette8Alpha", 3, 8, false, true},
                      PngCase{"Palette2Alpha", 3, 2, false, true}, PngCase{"Rgba8", 6, 8}, PngCase{"Rgba16", 6, 16},
                      PngCase{"InterlacedRgba8", 6, 8, true}, PngCase{"InterlacedGrey16", 0, 16, true},
                      PngCase{"InterlacedPalette4Alpha", 3, 4, true, true}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace davsite::imaging
