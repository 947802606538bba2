#include <gtest/gtest.h>

#include "components/images/images.h"

namespace davsite::images {
namespace {

TEST(ImageHash, MatchesTheKnownDigests) {
  const struct { std::string file; Options opt; const char* key; } cases[] = {
      {"abc", {0, 0, 0}, "8mFAhbVD4epCVZwNnoQpGw"},
      {"abc", {100, 0, 0}, "CVd3dWCZQNt/BulNfORSxw"},
  };
  for (const auto& c : cases) EXPECT_EQ(hash(c.file, c.opt), c.key);
  // Options enter as requested: quality 0 and 80 are different keys; height comes first.
  EXPECT_NE(hash("abc", {0, 0, 0}), hash("abc", {0, 0, 80}));
  EXPECT_NE(hash("abc", {100, 0, 0}), hash("abc", {0, 100, 0}));
  EXPECT_EQ(hash("", {}).size(), 22u);
}

TEST(ImageFit, KeepsAspectAndNeverEnlarges) {
  const struct { int w, h; Options opt; int want_w, want_h; } cases[] = {
      {1000, 800, {300, 0, 0}, 300, 240},   {1000, 800, {2000, 400, 0}, 500, 400},
      {1000, 800, {2000, 0, 0}, 1000, 800}, {1000, 800, {0, 0, 0}, 1000, 800},
      {1000, 5, {100, 0, 0}, 100, 1},       {1000, 800, {-1, 5000, 0}, 1000, 800},
      {1000, 10, {1, 0, 0}, 1, 1},
  };
  for (const auto& c : cases) {
    const auto r = calculateFit(c.w, c.h, c.opt);
    EXPECT_EQ(r.w, c.want_w) << c.w << "x" << c.h << " w=" << c.opt.Width << " h=" << c.opt.Height;
    EXPECT_EQ(r.h, c.want_h) << c.w << "x" << c.h << " w=" << c.opt.Width << " h=" << c.opt.Height;
  }
}

}  // namespace
}  // namespace davsite::images

#include "components/images/digest.h"

namespace davsite::images {
namespace {

TEST(ImageHash, RememberedDigestsEqualFreshOnes) {
  DigestMemo memo;
  std::string big(DigestMemo::kMinBytes + 17, 'x');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(digestText(big, {800, 0, 0}, &memo), hash(big, {800, 0, 0}));
    EXPECT_EQ(digestText(big, {0, 0, 80}, &memo), hash(big, {0, 0, 80}));
  }
  std::string changed = big;
  changed[100] ^= 1;
  EXPECT_EQ(digestText(changed, {800, 0, 0}, &memo), hash(changed, {800, 0, 0}));
  EXPECT_NE(hash(changed, {800, 0, 0}), hash(big, {800, 0, 0}));
}

}  // namespace
}  // namespace davsite::images
