// Tests of the per-loop deadline lists: the earliest deadline of all lists is the one
// reported, expiry takes exactly the passed ones in order, and moving or clearing an entry
// anywhere in a list keeps the others linked.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <string>
#include <vector>

#include "internal/deadline_queue.h"

namespace davsite::platform::http {
namespace {

using namespace std::chrono_literals;
using Clock = DeadlineQueue::Clock;

struct Named : DeadlineQueue::Entry {
  char name = '?';
};

// Expires everything up to at and returns the names, each with its list, in the order
// expired.
std::string expireUpTo(DeadlineQueue& q, Clock::time_point at) {
  std::string out;
  q.Expire(at, [&](DeadlineQueue::Entry& e, std::size_t list) {
    out += static_cast<Named&>(e).name;
    out += static_cast<char>('0' + list);
  });
  return out;
}

TEST(DeadlineQueue, ReportsTheEarliestAndExpiresThePassedOnesInOrder) {
  const Clock::time_point t0 = Clock::now();
  struct Step {
    char name;
    std::size_t list;
    Clock::duration at;  // after t0; negative: clear it
  };
  const struct {
    const char* name;
    std::vector<Step> steps;
    Clock::duration next;
    // What expiring up to t0 + 15s and then up to t0 + 1h takes.
    std::string first, rest;
  } cases[] = {
      {"lists of their own", {{'a', 0, 10s}, {'b', 1, 5s}, {'c', 4, 20s}}, 5s, "a0b1", "c4"},
      {"in order on one list", {{'a', 0, 5s}, {'b', 0, 10s}, {'c', 0, 20s}}, 5s, "a0b0", "c0"},
      {"one earlier than the tail goes before it",
       {{'a', 0, 10s}, {'b', 0, 12s}, {'c', 0, 11s}, {'d', 0, 1s}},
       1s,
       "d0a0c0b0",
       ""},
      {"the same deadline again stays in place", {{'a', 0, 5s}, {'b', 0, 5s}, {'a', 0, 5s}}, 5s, "a0b0", ""},
      {"moved to another list", {{'a', 0, 5s}, {'b', 0, 10s}, {'a', 1, 30s}}, 10s, "b0", "a1"},
      {"the head cleared", {{'a', 0, 5s}, {'b', 0, 10s}, {'a', 0, -1s}}, 10s, "b0", ""},
      {"the middle cleared", {{'a', 0, 5s}, {'b', 0, 10s}, {'c', 0, 14s}, {'b', 0, -1s}}, 5s, "a0c0", ""},
      {"the tail cleared, then one after it",
       {{'a', 0, 5s}, {'b', 0, 10s}, {'b', 0, -1s}, {'c', 0, 12s}},
       5s,
       "a0c0",
       ""},
      {"all cleared", {{'a', 3, 5s}, {'a', 3, -1s}}, Clock::duration::max(), "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DeadlineQueue q;
    std::array<Named, 4> entries;
    for (std::size_t i = 0; i < entries.size(); ++i) entries[i].name = static_cast<char>('a' + i);
    for (const Step& s : c.steps) {
      Named& e = entries[s.name - 'a'];
      if (s.at < 0s) {
        q.Clear(e);
      } else {
        q.Set(e, s.list, t0 + s.at);
      }
    }
    EXPECT_EQ(q.Next(), c.next == Clock::duration::max() ? Clock::time_point::max() : t0 + c.next);
    EXPECT_EQ(expireUpTo(q, t0 + 15s), c.first);
    EXPECT_EQ(expireUpTo(q, t0 + 1h), c.rest);
    EXPECT_EQ(q.Next(), Clock::time_point::max());
    for (const Named& e : entries) EXPECT_FALSE(e.Queued()) << e.name;
  }
}

TEST(DeadlineQueue, AnExpiryMayMoveOtherEntries) {
  const Clock::time_point t0 = Clock::now();
  DeadlineQueue q;
  Named a, b, c;
  a.name = 'a';
  b.name = 'b';
  c.name = 'c';
  q.Set(a, 0, t0 + 1s);
  q.Set(b, 0, t0 + 2s);
  q.Set(c, 1, t0 + 3s);
  std::string seen;
  // Expiring a clears b and gives c a later deadline: neither is taken now.
  q.Expire(t0 + 5s, [&](DeadlineQueue::Entry& e, std::size_t) {
    seen += static_cast<Named&>(e).name;
    q.Clear(b);
    q.Set(c, 1, t0 + 10s);
  });
  EXPECT_EQ(seen, "a");
  EXPECT_FALSE(b.Queued());
  EXPECT_EQ(q.Next(), t0 + 10s);
}

}  // namespace
}  // namespace davsite::platform::http
