/*
 * Encodes generated pictures to JPEG, decodes JPEG and PNG bytes, and judges the results in three
 * ways: by pixels after a round trip, by the structure libjpeg reports for the encoded bytes, and
 * by the error text for input that must be refused. Damaged and oversized inputs start as a valid
 * sample built in memory, which small helpers then cut, flip or patch at fixed byte offsets. Where
 * such input is also given to Scale, the test expects the very error text that Decode gave. The
 * memory cap is set in a child process and the deadline inside a block, so neither reaches later
 * tests.
 */
#include <gtest/gtest.h>
#include <jpeglib.h>

#include <sys/resource.h>

#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include "imaging/encode_jpeg.h"
#include "imaging/scale.h"
#include "internal/decode.h"
#include "platform/deadline.h"
#include "test_images.h"

namespace davsite::imaging {
namespace {

using testing::AsBytes;
using testing::Bytes;
using testing::JpegKind;
using testing::MaxDiff;
using testing::PatternImage;
using testing::RepeatLastScan;
using testing::WriteJpeg;

// Averages over every byte, alpha included, so two opaque pictures get a quarter of their terms as
// zeros and the mean is lower than over colour alone. The loop runs to a's size, so b must be at
// least as large; callers compare the sides first.
double meanDiff(const Image& a, const Image& b) {
  double total = 0;
  for (std::size_t i = 0; i < a.size_bytes(); ++i) total += std::abs(a.data()[i] - b.data()[i]);
  return total / static_cast<double>(a.size_bytes());
}

Image quadrants(int size) {
  // Four flat colours, one per quarter, opaque.
  static const uint8_t colours[4][3] = {{250, 20, 30}, {10, 200, 40}, {30, 60, 220}, {128, 128, 128}};
  Image img = Image::Allocate(size, size);
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      // The two comparisons form the index 0 to 3, row first: with size 32, the pixel x=27, y=4
      // gives 0 * 2 + 1 = 1, the green entry.
      const uint8_t* c = colours[(y >= size / 2) * 2 + (x >= size / 2)];
      uint8_t* p = img.row(y) + 4 * x;
      p[0] = c[0], p[1] = c[1], p[2] = c[2], p[3] = 255;
    }
  }
  return img;
}

TEST(EncodeJpegTest, RoundTripsCloseToTheSource) {
  const Image src = PatternImage(64, 48, 5, true, true);
  auto jpeg = EncodeJPEG(src, 95);
  ASSERT_TRUE(jpeg.has_value()) << jpeg.error();
  auto back = Decode(AsBytes(*jpeg));
  ASSERT_TRUE(back.has_value()) << back.error();
  ASSERT_EQ(back->width(), 64);
  ASSERT_EQ(back->height(), 48);
  EXPECT_LT(meanDiff(src, *back), 3.0);
  // Byte 3 of each four is alpha. JPEG stores none, so the decoder has to fill in 255 itself.
  for (std::size_t i = 3; i < back->size_bytes(); i += 4) ASSERT_EQ(back->data()[i], 255);
}

// Reads an encoded file back with libjpeg to inspect its structure.
struct Parsed {
  jpeg_decompress_struct cinfo{};
  // cinfo.err points into this member, so the error manager has to live exactly as long as cinfo;
  // a copied Parsed would still point at the original's.
  jpeg_error_mgr jerr{};
  explicit Parsed(const std::string& data) {
    // Set before jpeg_create_decompress, which already reports its errors through it. The standard
    // handler exits the process on a fatal error, so Parsed may be given valid JPEG data only.
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_decompress(&cinfo);
    // Markers are kept only if asked for before the header is read. APP0 is left out because JFIF
    // uses it and saw_JFIF_marker reports that, so a non-null marker_list means something beyond
    // the plain JFIF header.
    for (int m = 1; m < 16; ++m) jpeg_save_markers(&cinfo, JPEG_APP0 + m, 0xffff);
    jpeg_save_markers(&cinfo, JPEG_COM, 0xffff);
    // libjpeg reads from the string in place, so data must outlive every later read through cinfo.
    jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(data.data()), data.size());
    jpeg_read_header(&cinfo, TRUE);
  }
  ~Parsed() { jpeg_destroy_decompress(&cinfo); }
};

// The example tables of the JPEG standard (Annex K), in natural order.
constexpr int kLuma[64] = {16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
                           14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
                           18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
                           49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
constexpr int kChroma[64] = {17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99, 24, 26, 56, 99, 99, 99,
                             99, 99, 47, 66, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
                             99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};

int scaled(int entry, int q) {
  // libjpeg's quality rule. For entry 16: q=10 gives scale 500 and 80; q=80 gives scale 40 and
  // (640 + 50) / 100 = 6; q=100 gives scale 0, which the clamp lifts to 1, as a divisor may not be
  // 0. At q=1 the result 800 is cut to 255, the most an 8-bit baseline table holds. q must be at
  // least 1, or the division fails.
  const int scale = q < 50 ? 5000 / q : 200 - 2 * q;
  return std::clamp((entry * scale + 50) / 100, 1, 255);
}

class EncodeFormatTest : public ::testing::TestWithParam<int> {};

TEST_P(EncodeFormatTest, IsBaselineWithStandardQuantisation) {
  const int q = GetParam();
  auto jpeg = EncodeJPEG(PatternImage(37, 21, 2, true), q);
  ASSERT_TRUE(jpeg.has_value()) << jpeg.error();
  Parsed p(*jpeg);
  const auto& c = p.cinfo;
  EXPECT_FALSE(c.progressive_mode);
  EXPECT_FALSE(c.arith_code);
  EXPECT_NE(jpeg->find("\xff\xc0", 0, 2), std::string::npos) << "no baseline frame header";
  EXPECT_EQ(c.image_width, 37u);
  EXPECT_EQ(c.image_height, 21u);
  ASSERT_EQ(c.num_components, 3);
  EXPECT_EQ(c.jpeg_color_space, JCS_YCbCr);
  // Luma 2x2 against chroma 1x1 is 4:2:0: one chroma sample for each 2x2 block of pixels.
  EXPECT_EQ(c.comp_info[0].h_samp_factor, 2);
  EXPECT_EQ(c.comp_info[0].v_samp_factor, 2);
  for (int i = 1; i < 3; ++i) {
    EXPECT_EQ(c.comp_info[i].h_samp_factor, 1);
    EXPECT_EQ(c.comp_info[i].v_samp_factor, 1);
  }
  EXPECT_TRUE(c.saw_JFIF_marker);
  EXPECT_EQ(c.marker_list, nullptr) << "unexpected APPn or COM marker";
  ASSERT_NE(c.quant_tbl_ptrs[0], nullptr);
  ASSERT_NE(c.quant_tbl_ptrs[1], nullptr);
  for (int i = 0; i < 64; ++i) {
    // libjpeg keeps quantval in natural order, not the zigzag order of the file, so the entries
    // compare index by index with the tables above.
    EXPECT_EQ(c.quant_tbl_ptrs[0]->quantval[i], scaled(kLuma[i], q)) << "luma entry " << i;
    EXPECT_EQ(c.quant_tbl_ptrs[1]->quantval[i], scaled(kChroma[i], q)) << "chroma entry " << i;
  }
}

// Returns jpeg's coefficients written again with the standard Huffman tables.
std::string withStandardTables(const std::string& jpeg) {
  Parsed in(jpeg);
  // Reads the quantised coefficients without decoding to pixels, so nothing is rounded again. The
  // arrays belong to in, which therefore has to stay alive until out is finished.
  jvirt_barray_ptr* coefficients = jpeg_read_coefficients(&in.cinfo);
  jpeg_compress_struct out{};
  jpeg_error_mgr jerr{};
  out.err = jpeg_std_error(&jerr);
  jpeg_create_compress(&out);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&out, &buffer, &size);
  jpeg_copy_critical_parameters(&in.cinfo, &out);
  // Has to follow jpeg_copy_critical_parameters, which resets the compressor to its defaults,
  // standard Huffman tables included, before it copies size, sampling and quantisation tables.
  out.optimize_coding = FALSE;
  jpeg_write_coefficients(&out, coefficients);
  jpeg_finish_compress(&out);
  jpeg_destroy_compress(&out);
  // buffer and size are final only after jpeg_finish_compress. Since buffer started as null,
  // libjpeg allocated it with malloc and leaves it to the caller to free.
  std::string written(reinterpret_cast<const char*>(buffer), size);
  std::free(buffer);
  return written;
}

// The Huffman tables are made for each picture: the same pixels as with the standard
// tables, in fewer bytes.
TEST_P(EncodeFormatTest, HuffmanTablesAreOptimised) {
  auto jpeg = EncodeJPEG(PatternImage(160, 120, 4, true, true), GetParam());
  ASSERT_TRUE(jpeg.has_value()) << jpeg.error();
  const std::string standard = withStandardTables(*jpeg);
  EXPECT_LT(jpeg->size(), standard.size());
  auto ours = Decode(AsBytes(*jpeg));
  auto theirs = Decode(AsBytes(standard));
  ASSERT_TRUE(ours.has_value() && theirs.has_value());
  // Huffman coding is lossless, so equal coefficients must decode to identical pixels; a tolerance
  // here would hide a changed coefficient.
  EXPECT_EQ(MaxDiff(*ours, *theirs), 0);
}

// 49 and 50 sit on either side of the switch in scaled (scale 102 and 100, the latter leaving the
// tables as they are); 1 and 100 reach the clamps at 255 and 1.
INSTANTIATE_TEST_SUITE_P(Qualities, EncodeFormatTest, ::testing::Values(1, 10, 49, 50, 80, 99, 100));

struct ClampCase {
  // 64 bits wide so that the extremes can be asked for. INT64_MAX cut to 32 bits before clamping
  // would become -1 and end at 1 instead of 100.
  int64_t asked;
  int used;
};

class QualityClampTest : public ::testing::TestWithParam<ClampCase> {};

TEST_P(QualityClampTest, ClampsToRange) {
  const Image img = PatternImage(20, 20, 9, true);
  auto asked = EncodeJPEG(img, GetParam().asked);
  auto used = EncodeJPEG(img, GetParam().used);
  ASSERT_TRUE(asked.has_value() && used.has_value());
  // Equal bytes, not just similar pictures, show that the same quality was used.
  EXPECT_EQ(*asked, *used);
}

INSTANTIATE_TEST_SUITE_P(Cases, QualityClampTest,
                         ::testing::Values(ClampCase{-5, 1}, ClampCase{0, 1}, ClampCase{500, 100}, ClampCase{101, 100},
                                           ClampCase{INT64_MIN, 1}, ClampCase{INT64_MAX, 100}));

TEST(EncodeJpegTest, RefusesSidesOf65536OrMore) {
  // A JPEG frame header stores each side in 16 bits, so 65535 is the largest it can express. Width
  // and height are each tried alone, so a check on just one of them would fail here.
  for (auto [w, h] : {std::pair{65536, 1}, std::pair{1, 65536}, std::pair{70000, 2}}) {
    Image img = Image::Allocate(w, h);
    std::memset(img.data(), 0, img.size_bytes());
    auto got = EncodeJPEG(img, 80);
    ASSERT_FALSE(got.has_value()) << w << "x" << h;
    EXPECT_EQ(got.error(), kErrTooLargeToEncode);
  }
}

TEST(EncodeJpegTest, GrowsPastTheInitialBuffer) {
  // Noise compresses badly: the output is many times the initial 1024 bytes.
  auto jpeg = EncodeJPEG(PatternImage(300, 200, 4, true), 100);
  ASSERT_TRUE(jpeg.has_value());
  EXPECT_GT(jpeg->size(), 50000u);
  // The end-of-image marker comes last, so finding it shows that the final, partly filled stretch
  // of the buffer was delivered too.
  EXPECT_EQ(jpeg->substr(jpeg->size() - 2), "\xff\xd9");
  EXPECT_TRUE(Decode(AsBytes(*jpeg)).has_value());
}

TEST(EncodeJpegTest, TransparencyBecomesBlack) {
  // A white PNG: transparent on the left, half transparent in the middle, opaque right.
  testing::PngLayout layout;
  layout.width = 48;
  layout.height = 16;
  layout.colorType = 6;
  Bytes samples;
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 48; ++x) {
      // The bands are 16 pixels wide, matching the 16x16 blocks of 4:2:0 coding, so no block mixes
      // two alphas. Premultiplied white equals its alpha, which is why 0, 128 and 255 are the
      // colours expected below.
      const uint8_t a = x < 16 ? 0 : x < 32 ? 128 : 255;
      samples.insert(samples.end(), {255, 255, 255, a});
    }
  }
  auto scaled = Scale(testing::WritePng(layout, samples), 0, 0);
  ASSERT_TRUE(scaled.has_value()) << scaled.error();
  auto jpeg = EncodeJPEG(*scaled, 100);
  ASSERT_TRUE(jpeg.has_value());
  auto back = Decode(AsBytes(*jpeg));
  ASSERT_TRUE(back.has_value());
  for (auto [x, want] : {std::pair{4, 0}, std::pair{24, 128}, std::pair{44, 255}}) {
    const uint8_t* p = back->row(8) + 4 * x;
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(p[c], want, 3) << "x " << x;
    EXPECT_EQ(p[3], 255);
  }
}

struct KindCase {
  const char* name;
  JpegKind kind;
};

class JpegDecodeTest : public ::testing::TestWithParam<KindCase> {};

TEST_P(JpegDecodeTest, DecodesFlatColours) {
  const Image src = quadrants(32);
  const Bytes file = WriteJpeg(src, GetParam().kind, 100);
  auto got = Decode(file);
  ASSERT_TRUE(got.has_value()) << got.error();
  ASSERT_EQ(got->width(), 32);
  ASSERT_EQ(got->height(), 32);
  // One point in each quadrant, at least 11 pixels from the colour borders at 16, so that chroma
  // shared across a border cannot disturb the result.
  for (auto [x, y] : {std::pair{4, 4}, std::pair{27, 4}, std::pair{4, 27}, std::pair{27, 27}}) {
    const uint8_t* s = src.row(y) + 4 * x;
    const uint8_t* p = got->row(y) + 4 * x;
    for (int c = 0; c < 3; ++c) {
      // A grey file is expected to carry the source's red byte in all three channels: the green
      // quadrant {10, 200, 40} comes back as 10, 10, 10.
      const int want = GetParam().kind == JpegKind::kGrey ? s[0] : s[c];
      EXPECT_NEAR(p[c], want, 4) << x << "," << y << " channel " << c;
    }
    EXPECT_EQ(p[3], 255);
  }
}

// Our YCbCr conversion (16.16 fixed point) and libjpeg's (rounded tables) agree within a
// level; a chroma sample mapped to the wrong pixels would differ by far more on noise.
TEST_P(JpegDecodeTest, AgreesWithLibjpegOnNoise) {
  if (GetParam().kind == JpegKind::kCmykAdobe) GTEST_SKIP() << "libjpeg does not convert CMYK to RGB";
  const Bytes file = WriteJpeg(PatternImage(61, 35, 8, true), GetParam().kind, 75);
  auto got = Decode(file);
  ASSERT_TRUE(got.has_value()) << got.error();
  EXPECT_LE(MaxDiff(*got, testing::ReferenceJpegDecode(file)), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, JpegDecodeTest,
    ::testing::Values(KindCase{"Colour", JpegKind::kColour}, KindCase{"Colour422", JpegKind::kColour422},
                      KindCase{"Colour444", JpegKind::kColour444}, KindCase{"Colour411", JpegKind::kColour411},
                      KindCase{"ChromaDenser", JpegKind::kChromaDenser},
                      KindCase{"ChromaMixed", JpegKind::kChromaMixed}, KindCase{"Grey", JpegKind::kGrey},
                      KindCase{"CmykAdobe", JpegKind::kCmykAdobe}, KindCase{"Progressive", JpegKind::kProgressive}),
    [](const auto& p) { return std::string(p.param.name); });

// ---- Malformed input --------------------------------------------------------------------

Bytes sampleJpeg() { return WriteJpeg(PatternImage(64, 64, 1, true, true), JpegKind::kColour, 90); }

Bytes samplePng() {
  testing::PngLayout layout;
  layout.width = 64;
  layout.height = 64;
  layout.colorType = 6;
  Bytes samples(64 * 64 * 4);
  // The pattern repeats after 251 bytes while a row has 256, so neighbouring rows differ.
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<uint8_t>(i * 7 % 251);
  return testing::WritePng(layout, samples);
}

// The length is passed in because several samples contain zero bytes, at which a C string would
// end early.
Bytes text(const char* s, std::size_t n) { return Bytes(s, s + n); }

struct BadCase {
  const char* name;
  Bytes data;
  const char* errorPrefix;  // the whole text when it is kErrUnknownFormat
};

class BadDataTest : public ::testing::TestWithParam<BadCase> {};

TEST_P(BadDataTest, FailsWithAnError) {
  const BadCase& c = GetParam();
  auto decoded = Decode(c.data);
  ASSERT_FALSE(decoded.has_value());
  auto scaled = Scale(c.data, 10, 10);
  ASSERT_FALSE(scaled.has_value());
  if (std::string(c.errorPrefix) == kErrUnknownFormat) {
    EXPECT_EQ(decoded.error(), kErrUnknownFormat);
  } else {
    EXPECT_EQ(decoded.error().rfind(c.errorPrefix, 0), 0u) << decoded.error();
    // The prefix alone is not enough; some description has to follow it.
    EXPECT_GT(decoded.error().size(), std::strlen(c.errorPrefix));
  }
  EXPECT_EQ(scaled.error(), decoded.error());
}

Bytes cut(Bytes b, std::size_t n) {
  // n must not exceed the size, or resize would pad with zeros instead of cutting.
  b.resize(n);
  return b;
}

Bytes flip(Bytes b, std::size_t at) {
  // The mask is not zero, so the byte is sure to change. at must lie inside b.
  b[at] ^= 0x5a;
  return b;
}

// The name field becomes part of the test name, so it must be unique and use only letters, digits
// and underscores. The PNG offsets follow the layout: 7 is one byte short of the signature, 8 is
// the signature alone, 20 falls inside the header chunk's data, and 30 falls in that chunk's
// checksum at bytes 29 to 32.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadDataTest,
    ::testing::Values(BadCase{"Empty", {}, kErrUnknownFormat},
                      BadCase{"Gif", text("GIF89a\x01\x00\x01\x00", 10), kErrUnknownFormat},
                      BadCase{"WebP", text("RIFF\x10\x00\x00\x00WEBPVP8 ", 16), kErrUnknownFormat},
                      BadCase{"Svg", text("<svg xmlns=\"http://www.w3.org/2000/svg\"/>", 41), kErrUnknownFormat},
                      BadCase{"OneByteFF", {0xff}, kErrUnknownFormat},
                      BadCase{"ShortPngSignature", cut(samplePng(), 7), kErrUnknownFormat},
                      BadCase{"SoiOnly", {0xff, 0xd8}, "jpeg: "},
                      BadCase{"JpegGarbageAfterSoi", {0xff, 0xd8, 0x00, 0x11, 0x22, 0x33, 0x44, 0x55}, "jpeg: "},
                      BadCase{"JpegCutInHeader", cut(sampleJpeg(), 40), "jpeg: "},
                      BadCase{"JpegCutInScan", cut(sampleJpeg(), sampleJpeg().size() / 2), "jpeg: "},
                      BadCase{"PngSignatureOnly", cut(samplePng(), 8), "png: "},
                      BadCase{"PngCutInHeader", cut(samplePng(), 20), "png: "},
                      BadCase{"PngCutInData", cut(samplePng(), samplePng().size() / 2), "png: "},
                      BadCase{"PngBadHeaderCrc", flip(samplePng(), 30), "png: "},
                      BadCase{"PngBadData", flip(samplePng(), samplePng().size() / 2), "png: "}),
    [](const auto& p) { return std::string(p.param.name); });

// ---- Size limit ------------------------------------------------------------------------

uint32_t crc32(const uint8_t* p, std::size_t n) {
  uint32_t c = 0xffffffff;
  for (std::size_t i = 0; i < n; ++i) {
    c ^= p[i];
    // One bit per step of the reflected CRC-32 that PNG uses: 0u - (c & 1) is all ones when the
    // low bit is set and zero otherwise, so the polynomial is applied without a branch.
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xedb88320u & (0u - (c & 1)));
  }
  return ~c;
}

void put32(uint8_t* p, uint32_t v) {
  // Most significant byte first, as PNG stores integers: 20000 is 0x4e20 and becomes 00 00 4e 20.
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

// A valid small file whose header claims w x h.
Bytes hugePng(uint32_t w, uint32_t h) {
  Bytes png = samplePng();
  // The width follows the 8-byte signature, the chunk length and the chunk type, hence offset 16.
  put32(png.data() + 16, w);
  put32(png.data() + 20, h);
  // Must come after both sides are written. The checksum covers the 4-byte type and 13 data bytes
  // from offset 12; left stale, it could have the file refused for a bad checksum before its size
  // is looked at.
  put32(png.data() + 29, crc32(png.data() + 12, 17));
  return png;
}

Bytes hugeJpeg(uint16_t w, uint16_t h) {
  Bytes jpeg = sampleJpeg();
  for (std::size_t i = 2; i + 9 < jpeg.size(); ++i) {
    // Looks for the baseline frame header, so the sample must not be progressive. After the two
    // marker bytes come a 2-byte length and a 1-byte precision, which puts the height at +5 and
    // the width at +7. No checksum needs updating.
    if (jpeg[i] == 0xff && jpeg[i + 1] == 0xc0) {
      jpeg[i + 5] = static_cast<uint8_t>(h >> 8), jpeg[i + 6] = static_cast<uint8_t>(h);
      jpeg[i + 7] = static_cast<uint8_t>(w >> 8), jpeg[i + 8] = static_cast<uint8_t>(w);
      break;
    }
  }
  return jpeg;
}

struct HugeCase {
  const char* name;
  Bytes data;
};

class PixelLimitTest : public ::testing::TestWithParam<HugeCase> {};

TEST_P(PixelLimitTest, RefusedBeforeAllocating) {
  auto got = Decode(GetParam().data);
  ASSERT_FALSE(got.has_value());
  EXPECT_NE(got.error().find("limit"), std::string::npos) << got.error();
  auto scaled = Scale(GetParam().data, 100, 0);
  ASSERT_FALSE(scaled.has_value());
  EXPECT_EQ(scaled.error(), got.error());
}

// With the address space capped at 256 MB above what the process uses, decoding must still
// return the error: an attempt to allocate the claimed picture would abort instead.
TEST_P(PixelLimitTest, RefusedUnderAMemoryCap) {
  // This style starts the test binary afresh for the child instead of only forking, and the limit
  // set there dies with it.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const Bytes data = GetParam().data;
  // The child exits with 0 only when Decode returns an error. A successful decode exits with 1,
  // and an abort ends in a signal, so both fail the test.
  EXPECT_EXIT(
      {
        long pages = 0;
        std::ifstream("/proc/self/statm") >> pages;
        rlimit lim{};
        lim.rlim_cur = lim.rlim_max = static_cast<rlim_t>(pages) * 4096 + (256u << 20);
        setrlimit(RLIMIT_AS, &lim);
        std::exit(Decode(data).has_value() ? 1 : 0);
      },
      ::testing::ExitedWithCode(0), "");
}

// 10000 x 10001 is 100,010,000 pixels, one row past a hundred million. As RGBA that is about 400
// MB, so even the smallest case cannot fit under the 256 MB cap.
INSTANTIATE_TEST_SUITE_P(Cases, PixelLimitTest,
                         ::testing::Values(HugeCase{"Png", hugePng(20000, 10000)},
                                           HugeCase{"PngJustOver", hugePng(10000, 10001)},
                                           HugeCase{"Jpeg", hugeJpeg(20000, 10000)},
                                           HugeCase{"JpegJustOver", hugeJpeg(10000, 10001)}),
                         [](const auto& p) { return std::string(p.param.name); });

// ---- Work limits -----------------------------------------------------------------------

// A flat progressive picture (ten scans as written) with `extra` scans repeated after them.
Bytes scanBomb(int extra) {
  Image flat = Image::Allocate(64, 64);
  // One flat colour keeps each scan tiny, so even 4000 repeats make a small input.
  std::fill(flat.data(), flat.data() + flat.size_bytes(), uint8_t{200});
  return RepeatLastScan(WriteJpeg(flat, JpegKind::kProgressive, 90), extra);
}

TEST(JpegWorkLimitTest, ScansUpToTheLimitDecodeAndMoreAreRefused) {
  struct Case {
    int extra;
    bool decodes;
  };
  // With the ten scans already written, kMaxScans - 10 extra ones land exactly on the limit and
  // kMaxScans - 9 go one past it.
  for (const Case c : {Case{kMaxScans - 10, true}, Case{kMaxScans - 9, false}, Case{4000, false}}) {
    const Bytes bomb = scanBomb(c.extra);
    auto got = Decode(bomb);
    EXPECT_EQ(got.has_value(), c.decodes) << c.extra << " extra scans";
    // The second condition guards error(), which may not be read if the decode succeeded against
    // expectation.
    if (!c.decodes && !got) {
      EXPECT_EQ(got.error().rfind("jpeg: ", 0), 0u) << got.error();
      EXPECT_NE(got.error().find("scans"), std::string::npos) << got.error();
      auto scaled = Scale(bomb, 10, 0);
      ASSERT_FALSE(scaled.has_value());
      EXPECT_EQ(scaled.error(), got.error());
    }
  }
}

// A decode begun under a deadline that has passed stops at the first row group rather
// than running to its end; without a deadline the same file decodes.
TEST(JpegWorkLimitTest, ADecodeStopsAtTheThreadsDeadline) {
  for (JpegKind kind : {JpegKind::kProgressive, JpegKind::kColour}) {
    const Bytes file = WriteJpeg(PatternImage(256, 256, 3, true), kind, 80);
    {
      // The deadline holds until the closing brace destroys this object; the decode after the
      // block relies on its being lifted.
      platform::DeadlineScope past(std::chrono::steady_clock::now() - std::chrono::milliseconds(1));
      auto got = Decode(file);
      ASSERT_FALSE(got.has_value());
      EXPECT_NE(got.error().find("deadline"), std::string::npos) << got.error();
    }
    EXPECT_TRUE(Decode(file).has_value());
  }
}

}  // namespace
}  // namespace davsite::imaging
