/*
 * Tests the image identifiers in both directions, and the srcset text built from an image URL. An
 * identifier is a path compressed with raw DEFLATE and written in the URL alphabet of base64, so
 * the helpers here build or take apart each layer on its own: zlibRawDeflate makes streams
 * independently of the code under test, encode adds the base64 layer, and compressedOf removes it.
 * The tests go from round trips over awkward paths to foreign but valid streams, tolerated
 * deviations, and inputs that must fail.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <string>
#include <vector>

#include "components/images/helpers.h"
#include "platform/base64.h"

namespace davsite::images {
namespace {

using platform::base64::Alphabet;

// The fixed seed gives the same bytes on each run, so a failure can be repeated. The distribution
// is over int because the standard does not allow char types there.
std::string randomBytes(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_int_distribution<int> byte(0, 255);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(byte(gen));
  return s;
}

// Raw DEFLATE (no zlib header or trailer) made by zlib at the given level.
std::string zlibRawDeflate(const std::string& data, int level) {
  // Negative window bits select raw DEFLATE; 15 is the 32 KiB window.
  z_stream zs{};
  EXPECT_EQ(deflateInit2(&zs, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
  // deflateBound gives room for the worst case, which lets a single deflate call with Z_FINISH
  // reach the end of the stream.
  std::string out(deflateBound(&zs, data.size()), '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&zs, Z_FINISH), Z_STREAM_END);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

std::string encode(const std::string& bytes) { return platform::base64::Encode(bytes, Alphabet::URL, false); }

// The results are dereferenced even after a failed EXPECT, so callers must pass a path that can be
// encoded.
std::string compressedOf(const std::string& path) {
  auto uid = UIDFromPath(path);
  EXPECT_TRUE(uid.has_value());
  auto bytes = platform::base64::Decode(*uid, Alphabet::URL, false);
  EXPECT_TRUE(bytes.has_value());
  return *bytes;
}

// Strings with NUL bytes need an explicit length, or they would end at the first NUL. The last
// sample is exactly kMaxPathLength long, the longest path that must still decode.
const std::vector<std::string>& samplePaths() {
  static const std::vector<std::string> paths = {
      "",
      "/",
      "about/cover.jpg",
      "my page/with spaces.png",
      "100%/a?b#c",
      "über/Straße 日本語 🙂.jpg",
      std::string("\xff\xfe\x00\x80 not utf-8", 15),
      std::string(1, '\0'),
      std::string(3000, 'a'),
      randomBytes(2000, 7),
      std::string(kMaxPathLength, 'x'),
  };
  return paths;
}

TEST(ImageIdentifiers, RoundTripAndAlphabet) {
  for (const std::string& path : samplePaths()) {
    SCOPED_TRACE(path.substr(0, 40));
    auto uid = UIDFromPath(path);
    ASSERT_TRUE(uid.has_value());
    // Holds for the empty path too, as an empty DEFLATE stream still has a final block.
    EXPECT_FALSE(uid->empty());
    EXPECT_EQ(uid->find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
              std::string::npos);
    auto back = PathFromUID(*uid);
    ASSERT_TRUE(back.has_value()) << platform::Text(back.error());
    EXPECT_EQ(*back, path);

    const auto url = URLFromPath(path);
    ASSERT_TRUE(url.has_value()) << platform::Text(url.error());
    EXPECT_EQ(*url, "/images/" + *uid);
  }
}

TEST(ImageIdentifiers, DecodesAnyRawDeflateStream) {
  const std::vector<std::string> paths = {"", "about/cover.jpg", "über/ß.png", randomBytes(1500, 3),
                                          std::string(2500, 'z')};
  for (const std::string& path : paths) {
    // Level 0 stores the data without compressing it, while the higher levels search for matches
    // with rising effort, so the decoder meets differently built streams for one path.
    for (int level : {0, 1, 6, 9}) {
      SCOPED_TRACE(::testing::Message() << "level " << level << " size " << path.size());
      auto back = PathFromUID(encode(zlibRawDeflate(path, level)));
      ASSERT_TRUE(back.has_value()) << platform::Text(back.error());
      EXPECT_EQ(*back, path);
    }
  }
}

TEST(ImageIdentifiers, LenientInputsDecodeToTheSamePath) {
  const std::string path = "gallery/photo one.jpg";
  const std::string uid = *UIDFromPath(path);
  const std::string compressed = compressedOf(path);

  std::string with_breaks = uid;
  // The later position is filled first so that it does not shift the other: "ABCDEF" becomes
  // "ABCD\r\nEF", then "A\nBCD\r\nEF".
  with_breaks.insert(4, "\r\n");
  with_breaks.insert(1, "\n");
  with_breaks += "\r";

  // Extra bytes after the final block.
  const std::string trailing = encode(compressed + std::string("garbage\x00\xff", 9));

  std::vector<std::string> variants = {with_breaks, trailing};
  // An identifier whose last character carries unused bits: set them.
  if (uid.size() % 4 != 0) {
    static const std::string kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string loose = uid;
    const std::size_t v = kAlphabet.find(loose.back());
    // A remainder of 2 characters leaves four unused bits and one of 3 leaves two, so the lowest
    // bit is unused in both cases. For example "AQ" and "AR" both decode to the byte 0x01: Q is
    // 16, and 16 | 1 is 17, R.
    loose.back() = kAlphabet[v | 1];
    if (loose != uid) variants.push_back(loose);
  }
  for (const std::string& variant : variants) {
    auto back = PathFromUID(variant);
    ASSERT_TRUE(back.has_value()) << variant << ": " << platform::Text(back.error());
    EXPECT_EQ(*back, path) << variant;
  }
}

TEST(ImageIdentifiers, MalformedIdentifiersFail) {
  const std::string uid = *UIDFromPath("about/cover.jpg");
  const std::string compressed = compressedOf("about/cover.jpg");
  // "One character over" keeps the full groups of four and adds one character, whose six bits
  // cannot make a byte. 0x07 sets the final bit and block type 3, which DEFLATE reserves. The five
  // bytes under "no final block" are a valid empty stored block, length 0 and its complement, but
  // not marked final. The path one over the cap still gets an identifier, so it is the decoding
  // that must refuse it.
  const struct {
    const char* what;
    std::string uid;
  } cases[] = {
      {"empty", ""},
      {"only line breaks", "\r\n"},
      {"padding", uid + "=="},
      {"standard alphabet plus", "ab+c"},
      {"standard alphabet slash", "ab/c"},
      {"one character over", uid.substr(0, uid.size() - uid.size() % 4) + "A"},
      {"not deflate", "AAAA"},
      {"reserved block type", encode("\x07")},
      {"truncated stream", encode(compressed.substr(0, compressed.size() / 2))},
      {"no final block", encode(std::string("\x00\x00\x00\xff\xff", 5))},
      {"beyond the length cap", *UIDFromPath(std::string(kMaxPathLength + 1, 'x'))},
      {"zlib beyond the cap", encode(zlibRawDeflate(randomBytes(kMaxPathLength * 2, 11), 9))},
  };
  for (const auto& c : cases) {
    auto back = PathFromUID(c.uid);
    EXPECT_FALSE(back.has_value()) << c.what;
    // error() may be called only when there is no value, and EXPECT_FALSE does not stop the test.
    if (!back) {
      EXPECT_NE(back.error(), nullptr) << c.what;
    }
  }
}

TEST(SourceSet, ListsTwentyWidthsWithoutTwoThousand) {
  EXPECT_EQ(SourceSet("/images/AB"),
            "/images/AB?w=100 100w, /images/AB?w=200 200w, /images/AB?w=300 300w, /images/AB?w=400 400w, "
            "/images/AB?w=500 500w, /images/AB?w=600 600w, /images/AB?w=700 700w, /images/AB?w=800 800w, "
            "/images/AB?w=900 900w, /images/AB?w=1000 1000w, /images/AB?w=1100 1100w, "
            "/images/AB?w=1200 1200w, /images/AB?w=1300 1300w, /images/AB?w=1400 1400w, "
            "/images/AB?w=1500 1500w, /images/AB?w=1600 1600w, /images/AB?w=1700 1700w, "
            "/images/AB?w=1800 1800w, /images/AB?w=1900 1900w, /images/AB?w=2100 2100w");

  // An empty source leaves just the queries, which makes the separators easy to count: 20 entries
  // have 19 between them.
  const std::string empty = SourceSet("");
  EXPECT_TRUE(empty.starts_with("?w=100 100w, "));
  EXPECT_TRUE(empty.ends_with("?w=1900 1900w, ?w=2100 2100w"));
  std::size_t separators = 0;
  for (std::size_t at = empty.find(", "); at != std::string::npos; at = empty.find(", ", at + 1)) ++separators;
  EXPECT_EQ(separators, 19u);

  // src goes in verbatim: escaping is the job of whoever writes the attribute.
  EXPECT_TRUE(SourceSet("/a&b<c").starts_with("/a&b<c?w=100 100w, /a&b<c?w=200 200w"));
}

}  // namespace
}  // namespace davsite::images
