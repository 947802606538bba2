// How long new renditions are kept (Keeping) and the per-client allowance of misses
// (MissLimit), on their own clocks.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "components/images/helpers.h"
#include "components/images/miss_limit.h"
#include "internal/keeping.h"

namespace davsite::images {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const Clock::time_point t0 = Clock::time_point() + 1000h;

TEST(Keeping, TheSiteLinksSourceSetWidthsAtTheDefaultQualityOnly) {
  const struct {
    Options effective;
    bool linked;
  } cases[] = {
      {{0, 0, 0}, true},      {{100, 0, 0}, true},  {{1900, 0, 0}, true},  {{2100, 0, 0}, true},
      {{2000, 0, 0}, false},  {{150, 0, 0}, false}, {{0, 300, 0}, false},  {{300, 0, 79}, false},
      {{300, 0, 100}, false}, {{1, 0, 0}, false},   {{-100, 0, 0}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Linked(c.effective), c.linked)
        << c.effective.Width << " " << c.effective.Height << " " << c.effective.Quality;
  }
  for (int w : kSourceSetWidths) EXPECT_TRUE(Linked({w, 0, 0})) << w;
}

TEST(Keeping, OthersTakeOneOfSixteenSlotsPerSourceUntilTheyExpire) {
  Keeping keeping;
  const platform::fnv::Hash128::State a{1, 2}, b{3, 4};
  // Linked renditions are kept long and take no slot.
  for (int i = 0; i < 40; ++i) EXPECT_EQ(keeping.ExpiryFor(a, {300, 0, 0}, t0), kRenditionTTL);
  for (std::size_t i = 0; i < Keeping::kOthersPerSource; ++i) {
    EXPECT_EQ(keeping.ExpiryFor(a, {301 + static_cast<int>(i), 0, 0}, t0), Keeping::kOtherTTL) << i;
  }
  EXPECT_EQ(keeping.ExpiryFor(a, {999, 0, 0}, t0 + 1s), 0) << "a 17th other of the same source";
  EXPECT_EQ(keeping.ExpiryFor(a, {0, 0, 50}, t0 + 1s), 0);
  EXPECT_EQ(keeping.ExpiryFor(b, {999, 0, 0}, t0 + 1s), Keeping::kOtherTTL) << "another source has slots of its own";
  EXPECT_EQ(keeping.ExpiryFor(a, {1900, 0, 0}, t0 + 1s), kRenditionTTL) << "linked ones are always kept";
  // Once the first ones have expired, their slots are free again, one for each.
  const auto later = t0 + std::chrono::seconds(Keeping::kOtherTTL);
  for (std::size_t i = 0; i < Keeping::kOthersPerSource; ++i) {
    EXPECT_EQ(keeping.ExpiryFor(a, {999, 0, 0}, later), Keeping::kOtherTTL) << i;
  }
  EXPECT_EQ(keeping.ExpiryFor(a, {999, 0, 0}, later), 0);
}

TEST(Keeping, AFullTableOfSourcesKeepsNoOthersOfNewOnesUntilItsSlotsExpire) {
  Keeping keeping;
  for (std::uint64_t i = 0; i < Keeping::kMaxSources; ++i) {
    ASSERT_EQ(keeping.ExpiryFor({i, 0}, {999, 0, 0}, t0), Keeping::kOtherTTL);
  }
  const platform::fnv::Hash128::State fresh{0, 1};
  EXPECT_EQ(keeping.ExpiryFor(fresh, {999, 0, 0}, t0 + 1s), 0);
  EXPECT_EQ(keeping.ExpiryFor({0, 0}, {998, 0, 0}, t0 + 1s), Keeping::kOtherTTL) << "a known source still has slots";
  EXPECT_EQ(keeping.ExpiryFor(fresh, {300, 0, 0}, t0 + 1s), kRenditionTTL);
  // After the last of them expired the table starts afresh.
  const auto later = t0 + 1s + std::chrono::seconds(Keeping::kOtherTTL);
  EXPECT_EQ(keeping.ExpiryFor(fresh, {999, 0, 0}, later), Keeping::kOtherTTL);
}

TEST(MissLimit, ABucketPerClientRefillsAtItsRate) {
  MissLimit limit({.perSecond = 2, .burst = 4, .maxClients = 100});
  for (int i = 0; i < 4; ++i) EXPECT_EQ(limit.Take("a", t0), 0) << i;
  EXPECT_EQ(limit.Take("a", t0), 1) << "empty: a token comes within the second";
  EXPECT_EQ(limit.Take("b", t0), 0) << "another client has its own bucket";
  EXPECT_EQ(limit.Take("a", t0 + 499ms), 1);
  EXPECT_EQ(limit.Take("a", t0 + 500ms), 0) << "one token after half a second at 2/s";
  EXPECT_EQ(limit.Take("a", t0 + 500ms), 1);
  // A long pause fills the bucket up to its burst, no further.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(limit.Take("a", t0 + 1h), 0) << i;
  EXPECT_EQ(limit.Take("a", t0 + 1h), 1);
  // A slow rate asks for a longer wait.
  MissLimit slow({.perSecond = 0.25, .burst = 1, .maxClients = 100});
  EXPECT_EQ(slow.Take("a", t0), 0);
  EXPECT_EQ(slow.Take("a", t0), 4);
  // No rate: no limit.
  MissLimit off({.perSecond = 0, .burst = 1, .maxClients = 1});
  for (int i = 0; i < 100; ++i) EXPECT_EQ(off.Take("x" + std::to_string(i), t0), 0);
}

TEST(MissLimit, ClientsBeyondTheTableShareOneBucketUntilFullBucketsAreDropped) {
  MissLimit limit({.perSecond = 1, .burst = 2, .maxClients = 3});
  for (const char* c : {"a", "b", "c"}) {
    EXPECT_EQ(limit.Take(c, t0), 0);
    EXPECT_EQ(limit.Take(c, t0), 0);
  }
  // The table is full of empty buckets: newcomers share one.
  EXPECT_EQ(limit.Take("d", t0), 0);
  EXPECT_EQ(limit.Take("e", t0), 0);
  EXPECT_EQ(limit.Take("f", t0), 1);
  EXPECT_EQ(limit.Take("d", t0), 1);
  // Once the buckets have filled up again they are dropped, and a newcomer has its own.
  EXPECT_EQ(limit.Take("g", t0 + 2s), 0);
  EXPECT_EQ(limit.Take("g", t0 + 2s), 0);
  EXPECT_EQ(limit.Take("h", t0 + 2s), 0);
  EXPECT_EQ(limit.Take("h", t0 + 2s), 0);
  EXPECT_EQ(limit.Take("g", t0 + 2s), 1);
}

}  // namespace
}  // namespace davsite::images
