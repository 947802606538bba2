/*
 * Checks how a resized picture gets its storage key, how a requested size and format list are
 * interpreted, and how a source file's version is named and its description stored. A request
 * passes through canonicalOptions, which reduces it to one form for a given source size, and then
 * through hash, which mixes the file's bytes with those options. The key tests hold these two
 * steps to both sides of the bargain: equal outputs share a key, and different outputs do not.
 * Fixed digests and a fixed encoded string pin values already stored, so a change that breaks them
 * orphans existing entries.
 */
#include <gtest/gtest.h>

#include <set>

#include "internal/images.h"

namespace davsite::images {
namespace {

TEST(ImageHash, MatchesTheKnownDigests) {
  const struct {
    std::string file;
    Options opt;
    const char* key;
  } cases[] = {
      {"abc", {0, 0, 0}, "8mFAhbVD4epCVZwNnoQpGw"},
      {"abc", {100, 0, 0}, "CVd3dWCZQNt/BulNfORSxw"},
  };
  // The three-value initialisers leave the format at its default, so these rows also pin that the
  // default format does not alter the old keys.
  for (const auto& c : cases) EXPECT_EQ(hash(c.file, c.opt), c.key);
  // The known digests are JPEG's, as stored before there were other formats; each other
  // format has keys of its own, and canonical options keep the format.
  const std::set<std::string> formats{hash("abc", {100, 0, 0, imaging::OutputFormat::kJpeg}),
                                      hash("abc", {100, 0, 0, imaging::OutputFormat::kWebp}),
                                      hash("abc", {100, 0, 0, imaging::OutputFormat::kAvif})};
  // Three entries remain only if no two formats collide, since a set drops equal strings.
  EXPECT_EQ(formats.size(), 3u);
  EXPECT_EQ(canonicalOptions(1000, 800, {300, 0, 80, imaging::OutputFormat::kAvif}).Format,
            imaging::OutputFormat::kAvif);
  // Whether a picture has a setting in the format as close as the JPEG and smaller is known
  // only once it is made: canonical options keep the format asked for at every quality.
  for (const std::int64_t quality : {0, 30, 90, 100, 500}) {
    // The outer values include 0 and 500, so the format must survive even when the quality itself
    // is defaulted or clamped.
    for (const auto format : {imaging::OutputFormat::kWebp, imaging::OutputFormat::kAvif}) {
      EXPECT_EQ(canonicalOptions(1000, 800, {300, 0, quality, format}).Format, format) << quality;
    }
  }
  // Options enter as requested: quality 0 and 80 are different keys; height comes first.
  EXPECT_NE(hash("abc", {0, 0, 0}), hash("abc", {0, 0, 80}));
  // hash is called here without canonicalOptions, so it sees the raw numbers. Once canonical,
  // quality 80 and 0 do merge, as the ImageKey tests show.
  EXPECT_NE(hash("abc", {100, 0, 0}), hash("abc", {0, 100, 0}));
  // An empty file with default options still gives a full-length key; 22 characters is what 16
  // bytes take in unpadded base64.
  EXPECT_EQ(hash("", {}).size(), 22u);
}

// A blank setting means JPEG alone, but a blank item between commas is refused. Case and
// surrounding spaces are ignored, a repeated format keeps its first place, and JPEG is not added
// when the list leaves it out.
TEST(ImageFormats, TheSettingListsKnownFormatsInOrder) {
  using F = imaging::OutputFormat;
  const struct {
    const char* setting;
    Formats formats;  // empty: refused
  } cases[] = {
      {"", {F::kJpeg}},
      {"  ", {F::kJpeg}},
      {"jpeg", {F::kJpeg}},
      {"avif,webp,jpeg", {F::kAvif, F::kWebp, F::kJpeg}},
      {" WebP , jpeg ", {F::kWebp, F::kJpeg}},
      {"avif,avif,jpeg", {F::kAvif, F::kJpeg}},
      {"avif", {F::kAvif}},
      {"gif,jpeg", {}},
      {"avif,,jpeg", {}},
      {"jpg", {}},
  };
  // The ASSERT lines guard the accesses after them: error() is read only on a refusal and *got
  // only on success. A failed ASSERT leaves the test, so later rows are not run.
  for (const auto& c : cases) {
    auto got = ParseFormats(c.setting);
    if (c.formats.empty()) {
      ASSERT_FALSE(got.has_value()) << c.setting;
      // The refusal has to name the setting, so that whoever reads the message knows what to
      // correct.
      EXPECT_NE(platform::Text(got.error()).find("IMAGE_FORMATS"), std::string::npos) << platform::Text(got.error());
    } else {
      ASSERT_TRUE(got.has_value()) << c.setting << ": " << platform::Text(got.error());
      EXPECT_EQ(*got, c.formats) << c.setting;
    }
  }
}

// The tighter limit wins: 1000x800 within 2000x400 is halved by the height to 500x400. Zero and
// negative sides set no limit. A side never falls to 0: 1000x10 at width 1 would be 0.01 high, and
// becomes 1.
TEST(ImageFit, KeepsAspectAndNeverEnlarges) {
  const struct {
    int w, h;
    Options opt;
    int want_w, want_h;
  } cases[] = {
      {1000, 800, {300, 0, 0}, 300, 240}, {1000, 800, {2000, 400, 0}, 500, 400}, {1000, 800, {2000, 0, 0}, 1000, 800},
      {1000, 800, {0, 0, 0}, 1000, 800},  {1000, 5, {100, 0, 0}, 100, 1},        {1000, 800, {-1, 5000, 0}, 1000, 800},
      {1000, 10, {1, 0, 0}, 1, 1},
  };
  for (const auto& c : cases) {
    const auto r = calculateFit(c.w, c.h, c.opt);
    EXPECT_EQ(r.w, c.want_w) << c.w << "x" << c.h << " w=" << c.opt.Width << " h=" << c.opt.Height;
    EXPECT_EQ(r.h, c.want_h) << c.w << "x" << c.h << " w=" << c.opt.Width << " h=" << c.opt.Height;
  }
}

// Requests that produce identical bytes share one key; distinct outputs keep distinct
// keys; requests already in canonical form keep the keys they always had.
TEST(ImageKey, CanonicalOptionsShareKeysOfIdenticalOutputs) {
  const std::string file = "source bytes";
  const int W = 1000, H = 800;
  // Canonicalising has to come before hashing, because hash alone tells apart requests such as
  // widths 5000 and 0 that give the same picture here.
  const auto key = [&](Options o) { return hash(file, canonicalOptions(W, H, o)); };
  const struct {
    const char* name;
    Options a, b;
  } same[] = {
      {"quality above 100 is 100", {0, 0, 120}, {0, 0, 100}},
      {"quality below 1 is 1", {0, 0, -5}, {0, 0, 1}},
      {"quality 80 is the default", {0, 0, 80}, {0, 0, 0}},
      {"width above the source is none", {5000, 0, 0}, {0, 0, 0}},
      {"width of the source is none", {1000, 0, 0}, {0, 0, 0}},
      {"height above the source is none", {0, 900, 0}, {0, 0, 0}},
      {"negative sides are none", {-1, -7, 0}, {0, 0, 0}},
      {"a height that does not limit", {300, 5000, 0}, {300, 0, 0}},
      {"the looser of two limits", {300, 790, 0}, {300, 0, 0}},
      {"a height giving the size of a width", {0, 240, 0}, {300, 0, 0}},
      {"both at once", {5000, 900, 150}, {0, 0, 100}},
  };
  // Height 240 on 1000x800 gives width 1000 * 240 / 800 = 300, so it is rewritten as width 300.
  // With width 300 the height is already 240, so a limit of 790 or 5000 has no effect and is
  // dropped.
  for (const auto& c : same) EXPECT_EQ(key(c.a), key(c.b)) << c.name;

  std::set<std::string> keys;
  for (std::int64_t q = 101; q <= 120; ++q) keys.insert(key({0, 0, q}));
  EXPECT_EQ(keys.size(), 1u) << "q=101..120 is one rendition";

  const struct {
    const char* name;
    Options a, b;
  } distinct[] = {
      {"widths", {300, 0, 0}, {301, 0, 0}},
      {"qualities", {0, 0, 50}, {0, 0, 51}},
      {"width and height giving other sizes", {300, 0, 0}, {0, 300, 0}},
      {"a width just below the source", {999, 0, 0}, {0, 0, 0}},
      {"quality 100 and the default", {0, 0, 100}, {0, 0, 0}},
  };
  // Guards against merging too much: width 300 gives 300x240 while height 300 gives 375x300, and
  // width 999 is still a real reduction.
  for (const auto& c : distinct) EXPECT_NE(key(c.a), key(c.b)) << c.name;

  // Canonical options must pass through unchanged, or pictures stored under their keys would no
  // longer be found.
  for (Options canonical : {Options{0, 0, 0}, Options{300, 0, 0}, Options{0, 0, 50}, Options{1, 0, 100}}) {
    EXPECT_EQ(key(canonical), hash(file, canonical)) << canonical.Width << " " << canonical.Quality;
  }
  // A height alone keeps its key when no width gives that output size: on a tall, thin
  // source the width rounds to the source's.
  EXPECT_EQ(hash(file, canonicalOptions(3, 1000, {0, 999, 0})), hash(file, {0, 999, 0}));
}

// Whatever the options, the canonical ones give the same output size.
TEST(ImageKey, CanonicalOptionsKeepTheOutputSize) {
  // The 3x1000 source is the awkward one: height 999 gives a width of 2.997, rounded to 3, which
  // is the source's own. Rewriting that height as width 3 would lift the limit and give 3x1000
  // instead.
  const struct { int w, h; } sources[] = {{1000, 800}, {3, 1000}, {1000, 5}, {1, 1}, {4000, 6000}};
  // The values sit on, just below and just above source sides such as 800, 1000 and 6000, where a
  // limit starts or stops having effect.
  const std::int64_t sides[] = {-3, 0, 1, 2, 3, 5, 240, 299, 300, 301, 799, 800, 999, 1000, 1001, 5999, 6000, 9000};
  for (const auto& s : sources) {
    for (std::int64_t w : sides) {
      for (std::int64_t h : sides) {
        const Options opt{w, h, 0};
        EXPECT_EQ(calculateFit(s.w, s.h, canonicalOptions(s.w, s.h, opt)), calculateFit(s.w, s.h, opt))
            << s.w << "x" << s.h << " w=" << w << " h=" << h;
      }
    }
  }
}

}  // namespace
}  // namespace davsite::images

#include "internal/digest.h"

namespace davsite::images {
namespace {

TEST(ImageHash, RememberedDigestsEqualFreshOnes) {
  DigestMemo memo;
  std::string big(DigestMemo::kMinBytes + 17, 'x');
  // Multiplying by 7 makes neighbouring bytes differ and runs through all 256 values before
  // repeating, so the text is not one repeated character.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
  // The second round asks the same questions of a memo that has already seen this text. Two sets
  // of options share the memo, so a remembered result must not leak from one to the other.
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(digestText(big, {800, 0, 0}, &memo), hash(big, {800, 0, 0}));
    EXPECT_EQ(digestText(big, {0, 0, 80}, &memo), hash(big, {0, 0, 80}));
  }
  // Same length, one bit different: a memo that recognised texts by length or by a sample of bytes
  // could return the digest of big here.
  std::string changed = big;
  changed[100] ^= 1;
  EXPECT_EQ(digestText(changed, {800, 0, 0}, &memo), hash(changed, {800, 0, 0}));
  // Shows that the flipped bit does change the key; otherwise the check above would pass even with
  // a stale digest.
  EXPECT_NE(hash(changed, {800, 0, 0}), hash(big, {800, 0, 0}));
}

}  // namespace
}  // namespace davsite::images

#include "filesystem/file.h"
#include "internal/sources.h"

namespace davsite::images {
namespace {

TEST(ImageSources, AVersionIsNamedByPathSizeAndTime) {
  filesystem::File base;
  base.size = 1000;
  base.modTime = {1700000000, 0, 0};
  const auto id = IdentifySource("/a.jpg", &base);
  ASSERT_TRUE(id.has_value());
  EXPECT_EQ(id->Key().size(), std::string_view("imgsrc:").size() + 32);
  EXPECT_EQ(IdentifySource("/a.jpg", &base)->Key(), id->Key());
  // Each copy differs from base in one field, so a changed key can be put down to that field
  // alone.
  filesystem::File resized = base, touched = base, finer = base, untimed = base;
  resized.size = 1001;
  touched.modTime.unix_seconds += 1;
  // Two writes within the same second must still count as different versions.
  finer.modTime.nanos = 1;
  untimed.modTime = {};
  const struct {
    const char* name;
    const char* path;
    const filesystem::File* info;
  } others[] = {{"another path", "/b.jpg", &base},
                {"another size", "/a.jpg", &resized},
                {"another time", "/a.jpg", &touched},
                {"another nanosecond", "/a.jpg", &finer}};
  for (const auto& o : others) {
    auto other = IdentifySource(o.path, o.info);
    ASSERT_TRUE(other.has_value()) << o.name;
    EXPECT_NE(other->Key(), id->Key()) << o.name;
  }
  // Without a modification time, a rewrite that kept the size could not be noticed, so no identity
  // is given at all.
  EXPECT_FALSE(IdentifySource("/a.jpg", &untimed).has_value()) << "no time names no version";
  EXPECT_FALSE(IdentifySource("/a.jpg", nullptr).has_value());
}

TEST(ImageSources, StoredDescriptionsReadBackOrNotAtAll) {
  // The second row holds the lower bounds that are still valid, 1x1 and a size of 0, and a digest
  // whose leading zeros must survive to make up 32 hex digits.
  const SourceDigest cases[] = {
      {{0x0123456789abcdefULL, 0xfedcba9876543210ULL}, {imaging::Format::kJpeg, 6000, 4000, true, 52428800}},
      {{0, 1}, {imaging::Format::kPng, 1, 1, false, 0}},
  };
  // Pins the stored layout: digest with its first half leading, width, height, format name, flag
  // as 0 or 1, then size.
  EXPECT_EQ(EncodeSourceDigest(cases[0]), "0123456789abcdeffedcba9876543210:6000:4000:jpeg:1:52428800");
  for (const auto& d : cases) EXPECT_EQ(DecodeSourceDigest(EncodeSourceDigest(d)), d) << EncodeSourceDigest(d);
  const std::string hex = "0123456789abcdeffedcba9876543210";
  // Covers missing, empty and surplus fields, sides below 1, an unknown format, a flag other than
  // 0 or 1, and a negative size. The last two have a digest of the right length with a non-hex
  // character, and one a digit short.
  for (std::string bad : {std::string(""), hex + ":6000:4000", hex + ":6000:4000:jpeg:1", hex + ":6000:4000:jpeg:1:",
                          hex + ":6000:4000:jpeg:1:5:7", hex + ":0:4000:jpeg:1:5", hex + ":-1:4000:jpeg:1:5",
                          hex + ":6000:4000:gif:1:5", hex + ":6000:4000:jpeg:2:5", hex + ":6000:4000:png:0:-5",
                          hex.substr(1) + "x:6000:4000:jpeg:1:5", hex.substr(1) + ":6000:4000:jpeg:1:5"}) {
    // A damaged entry must yield nothing rather than a partly filled description.
    EXPECT_FALSE(DecodeSourceDigest(bad).has_value()) << bad;
  }
}

}  // namespace
}  // namespace davsite::images
