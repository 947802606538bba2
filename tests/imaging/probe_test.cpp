#include "imaging/probe.h"

#include <gtest/gtest.h>

#include "internal/decode.h"
#include "test_images.h"

namespace davsite::imaging {
namespace {

using testing::Bytes;
using testing::JpegKind;
using testing::PatternImage;

Bytes pngOf(int w, int h, bool interlaced) {
  testing::PngLayout layout;
  layout.width = w;
  layout.height = h;
  layout.colorType = 2;
  layout.interlaced = interlaced;
  return testing::WritePng(layout, Bytes(static_cast<std::size_t>(w) * h * 3, 0x80));
}

// Returns jpeg with the frame header's size replaced (the first SOFn marker).
Bytes withFrameSize(Bytes jpeg, int w, int h) {
  for (std::size_t i = 2; i + 9 < jpeg.size(); ++i) {
    if (jpeg[i] == 0xff && (jpeg[i + 1] == 0xc0 || jpeg[i + 1] == 0xc2)) {
      jpeg[i + 5] = static_cast<uint8_t>(h >> 8);
      jpeg[i + 6] = static_cast<uint8_t>(h);
      jpeg[i + 7] = static_cast<uint8_t>(w >> 8);
      jpeg[i + 8] = static_cast<uint8_t>(w);
      break;
    }
  }
  return jpeg;
}

TEST(Probe, ReadsSizeAndCodingFromTheHeader) {
  const Image img = PatternImage(333, 201, 5, true, true);
  const struct {
    const char* name;
    Bytes data;
    Format format;
    bool whole;
  } cases[] = {
      {"baseline 4:2:0", testing::WriteJpeg(img, JpegKind::kColour, 90), Format::kJpeg, false},
      {"baseline 4:4:4", testing::WriteJpeg(img, JpegKind::kColour444, 90), Format::kJpeg, false},
      {"grey", testing::WriteJpeg(img, JpegKind::kGrey, 90), Format::kJpeg, false},
      {"cmyk", testing::WriteJpeg(img, JpegKind::kCmykAdobe, 90), Format::kJpeg, false},
      {"progressive", testing::WriteJpeg(img, JpegKind::kProgressive, 90), Format::kJpeg, true},
      {"png", pngOf(333, 201, false), Format::kPng, false},
      {"interlaced png", pngOf(333, 201, true), Format::kPng, true},
  };
  for (const auto& c : cases) {
    auto h = Probe(c.data);
    ASSERT_TRUE(h.has_value()) << c.name << ": " << h.error();
    EXPECT_EQ(h->format, c.format) << c.name;
    EXPECT_EQ(h->width, 333) << c.name;
    EXPECT_EQ(h->height, 201) << c.name;
    EXPECT_EQ(h->whole, c.whole) << c.name;
    EXPECT_GT(h->decoderBytes, 0) << c.name;
  }
}

// The memory a decode holds grows with what the format forces it to keep: a progressive
// JPEG its coefficient blocks (4:2:0: 1.5 samples per pixel, 2 bytes each), an interlaced
// PNG its decoded pixels; the streamed forms only rows.
TEST(Probe, WholePictureDecodesCostTheirBuffers) {
  const int w = 1600, h = 1200;
  const Image img = PatternImage(w, h, 9, true, true);
  const auto baseline = Probe(testing::WriteJpeg(img, JpegKind::kColour, 80));
  const auto progressive = Probe(testing::WriteJpeg(img, JpegKind::kProgressive, 80));
  const auto png = Probe(pngOf(w, h, false));
  const auto interlaced = Probe(pngOf(w, h, true));
  ASSERT_TRUE(baseline && progressive && png && interlaced);
  const int64_t pixels = int64_t{w} * h;
  EXPECT_GE(progressive->decoderBytes - baseline->decoderBytes, pixels * 3);
  EXPECT_LT(baseline->decoderBytes, pixels / 4) << "a baseline decode keeps a few rows";
  EXPECT_GE(interlaced->decoderBytes - png->decoderBytes, pixels * 4);
  EXPECT_LT(png->decoderBytes, pixels / 4);

  // Scaling adds the destination picture; a picture kept at its size is held whole.
  const int64_t small = EstimateScaleBytes(*baseline, {160, 120});
  const int64_t full = EstimateScaleBytes(*baseline, {w, h});
  EXPECT_LT(small, baseline->decoderBytes + pixels / 4);
  EXPECT_GE(full, pixels * 4);
  EXPECT_GE(EstimateScaleBytes(*progressive, {160, 120}), progressive->decoderBytes);
  // The AV1 encoder's buffers dwarf the JPEG encoder's: they are charged too.
  const int64_t avif = EstimateScaleBytes(*baseline, {w, h}, OutputFormat::kAvif);
  EXPECT_GT(avif, full);
  EXPECT_GE(avif, 12 * pixels);
}

// Whatever Probe refuses, Decode refuses with the same text, so a caller may answer the
// probe's error without decoding.
TEST(Probe, RefusesWhatDecodeRefusesWithItsError) {
  const Bytes jpeg = testing::WriteJpeg(PatternImage(64, 48, 3, true), JpegKind::kColour, 80);
  const Bytes png = pngOf(8, 8, false);
  Bytes badIhdr = png;
  badIhdr[16] = 0x80;  // width's high byte: above the PNG limit of 2^31 - 1
  const struct {
    const char* name;
    Bytes data;
  } cases[] = {
      {"empty", {}},
      {"gif", {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0}},
      {"jpeg signature only", {0xff, 0xd8}},
      {"jpeg cut in its header", Bytes(jpeg.begin(), jpeg.begin() + 30)},
      {"jpeg above the pixel limit", withFrameSize(jpeg, 20000, 20000)},
      {"png signature only", Bytes(png.begin(), png.begin() + 8)},
      {"png with a bad header", badIhdr},
  };
  for (const auto& c : cases) {
    const auto probed = Probe(c.data);
    const auto decoded = Decode(c.data);
    ASSERT_FALSE(probed.has_value()) << c.name;
    ASSERT_FALSE(decoded.has_value()) << c.name;
    EXPECT_EQ(probed.error(), decoded.error()) << c.name;
  }
}

}  // namespace
}  // namespace davsite::imaging
