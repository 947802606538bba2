// The in-process copy on its own: which values it keeps, for how long, and what drops them.
#include "internal/local_copy.h"

#include <gtest/gtest.h>

#include <functional>

namespace davsite::filesystem {
namespace {

using namespace std::chrono_literals;

std::shared_ptr<const CopiedValue> text(std::string s) { return std::make_shared<const CopiedValue>(std::move(s)); }

constexpr valkey::Tracked kTracked{1, -1};

// A value read while something else happened to the copy: kept only when nothing could have
// made it older than the copy's reports.
TEST(LocalCopyTest, KeepsOnlyValuesNoReportCameAfter) {
  struct Case {
    const char* name;
    valkey::Tracked tracked;
    std::function<void(LocalCopy&)> meanwhile;  // between the ticket and the insert
    bool kept;
  };
  const Case cases[] = {
      {"nothing happened", kTracked, [](LocalCopy&) {}, true},
      {"no expiry, or time left", {1, 60000}, [](LocalCopy&) {}, true},
      {"report for the key", kTracked, [](LocalCopy& c) { c.Invalidated("k"); }, false},
      {"own write of the key", kTracked, [](LocalCopy& c) { c.Drop("k"); }, false},
      {"everything dropped", kTracked, [](LocalCopy& c) { c.InvalidatedAll(); }, false},
      {"report for another key", kTracked, [](LocalCopy& c) { c.Invalidated("other-key-entirely"); }, true},
      {"read not tracked", {0, -1}, [](LocalCopy&) {}, false},
      {"key gone", {1, -2}, [](LocalCopy&) {}, false},
      {"expiry passed", {1, 0}, [](LocalCopy&) {}, false},
  };
  for (const Case& c : cases) {
    LocalCopy copy(1 << 20);
    const auto ticket = copy.Begin("k");
    c.meanwhile(copy);
    copy.Insert("k", text("v"), 1, ticket, c.tracked);
    auto found = copy.Find("k");
    EXPECT_EQ(found != nullptr, c.kept) << c.name;
    if (found) {
      EXPECT_EQ(std::get<std::string>(*found), "v") << c.name;
    }
  }
}

TEST(LocalCopyTest, EntryEndsWithTheKeysTimeToLiveFromTheTicket) {
  LocalCopy copy(1 << 20);
  auto ticket = copy.Begin("k");
  ticket.at -= 10s;  // the read began ten seconds ago with 5 s left
  copy.Insert("k", text("v"), 1, ticket, {1, 5000});
  EXPECT_EQ(copy.Find("k"), nullptr);
  ticket.at += 10s;
  copy.Insert("k", text("v"), 1, ticket, {1, 5000});
  EXPECT_NE(copy.Find("k"), nullptr);
}

TEST(LocalCopyTest, ReportsDropHeldKeys) {
  LocalCopy copy(1 << 20);
  for (const char* k : {"a", "b", "c"}) copy.Insert(k, text(k), 1, copy.Begin(k), kTracked);
  copy.Invalidated("a");
  copy.Drop("b");
  EXPECT_EQ(copy.Find("a"), nullptr);
  EXPECT_EQ(copy.Find("b"), nullptr);
  EXPECT_NE(copy.Find("c"), nullptr);
  copy.InvalidatedAll();
  EXPECT_EQ(copy.Find("c"), nullptr);
  EXPECT_EQ(copy.Stats().entries.load(), 0);
  EXPECT_EQ(copy.Stats().bytes.load(), 0);
}

TEST(LocalCopyTest, LeastRecentlyUsedGoFirstAndBytesStayUnderTheCap) {
  constexpr std::size_t kCap = 64 << 10;
  LocalCopy copy(kCap);
  const std::string body(1000, 'x');
  copy.Insert("keep", text(body), body.size(), copy.Begin("keep"), kTracked);
  for (int i = 0; i < 500; ++i) {
    const std::string k = "k" + std::to_string(i);
    copy.Insert(k, text(body), body.size(), copy.Begin(k), kTracked);
    ASSERT_NE(copy.Find("keep"), nullptr) << "after " << i;  // used, so never the oldest for long
    ASSERT_LE(copy.Stats().bytes.load(), static_cast<std::int64_t>(kCap));
  }
  EXPECT_EQ(copy.Find("k0"), nullptr);
  EXPECT_NE(copy.Find("k499"), nullptr);
  EXPECT_GT(copy.Stats().evictions.load(), 0);
  // An entry over an eighth of the capacity is not kept.
  const std::string huge(kCap / 8, 'y');
  copy.Insert("huge", text(huge), huge.size(), copy.Begin("huge"), kTracked);
  EXPECT_EQ(copy.Find("huge"), nullptr);
}

}  // namespace
}  // namespace davsite::filesystem
