// The guard in front of the content source: not-found memory, circuit breaker and bulkhead,
// over a scripted source and a clock the test moves.
#include "filesystem/guard.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "filesystem/errors.h"
#include "filesystem/file.h"
#include "platform/deadline.h"
#include "support/log_capture.h"

namespace davsite::filesystem {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A source whose every call answers with what the test set (nullptr: success), counts the
// calls it receives and, while closed, holds them at a gate.
class ScriptedFS final : public FS {
 public:
  platform::Result<std::string> Read(std::string_view) override {
    if (auto err = next()) return std::unexpected(err);
    return std::string("content");
  }
  platform::Result<InfoList> ReadDir(std::string_view) override {
    if (auto err = next()) return std::unexpected(err);
    return InfoList{};
  }
  StatResult Stat(std::string_view) override {
    if (auto err = next()) return {nullptr, err};
    return {std::make_shared<File>(), nullptr};
  }

  void Answer(platform::error err) {
    std::lock_guard lock(mu_);
    answer_ = std::move(err);
  }
  void CloseGate() {
    std::lock_guard lock(mu_);
    gate_open_ = false;
  }
  void OpenGate() {
    {
      std::lock_guard lock(mu_);
      gate_open_ = true;
    }
    cv_.notify_all();
  }
  // Waits until n calls are held at the closed gate.
  void AwaitHeld(int n) {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return held_ == n; });
  }

  std::atomic<int> calls{0};

 private:
  platform::error next() {
    ++calls;
    std::unique_lock lock(mu_);
    ++held_;
    cv_.notify_all();
    cv_.wait(lock, [&] { return gate_open_; });
    --held_;
    return answer_;
  }
  std::mutex mu_;
  std::condition_variable cv_;
  platform::error answer_;
  bool gate_open_ = true;
  int held_ = 0;
};

platform::error notFound() { return NewSourceError("PROPFIND", "/x/", NewHttpStatusError(404)); }
platform::error status(int code) { return NewSourceError("ReadStream", "x", NewHttpStatusError(code)); }
platform::error transport(bool timed_out, bool by_deadline) {
  return NewSourceError("ReadStream", "x",
                        std::make_shared<TransportError>("GET \"u\": reason", timed_out, by_deadline));
}

// The error of any of the three operations.
using Call = std::function<platform::error(FS&, std::string_view)>;
const struct Op {
  const char* name;
  Call call;
} kOps[] = {
    {"Read",
     [](FS& fs, std::string_view p) {
       auto r = fs.Read(p);
       return r ? nullptr : r.error();
     }},
    {"ReadDir",
     [](FS& fs, std::string_view p) {
       auto r = fs.ReadDir(p);
       return r ? nullptr : r.error();
     }},
    {"Stat", [](FS& fs, std::string_view p) { return fs.Stat(p).err; }},
};

class GuardTest : public ::testing::Test {
 protected:
  GuardOptions options() {
    GuardOptions opts;
    opts.now = [this] { return now_.load(); };
    return opts;
  }
  void advance(std::chrono::milliseconds d) { now_.store(now_.load() + d); }

  std::shared_ptr<ScriptedFS> source_ = std::make_shared<ScriptedFS>();
  std::atomic<Clock::time_point> now_{Clock::time_point{} + 1h};
};

TEST_F(GuardTest, NotFoundIsRememberedPerOperationAndPathForItsLifetime) {
  for (const Op& op : kOps) {
    auto source = std::make_shared<ScriptedFS>();
    GuardedFS guard(source, options());
    const platform::error missing = notFound();
    source->Answer(missing);
    EXPECT_EQ(op.call(guard, "a"), missing) << op.name;
    // The same error value again, without asking the source.
    const platform::error again = op.call(guard, "a");
    EXPECT_EQ(again, missing) << op.name;
    EXPECT_TRUE(IsNotExist(again)) << op.name;
    EXPECT_EQ(source->calls.load(), 1) << op.name;
    // Another path, and the other operations on the same path, still ask.
    (void)op.call(guard, "b");
    EXPECT_EQ(source->calls.load(), 2) << op.name;
    for (const Op& other : kOps) {
      if (&other == &op) continue;
      (void)other.call(guard, "a");
    }
    EXPECT_EQ(source->calls.load(), 4) << op.name;
    // Once the file exists and the memory has lapsed, the source answers again.
    source->Answer(nullptr);
    advance(59s);
    EXPECT_EQ(op.call(guard, "a"), missing) << op.name;
    advance(1s);
    EXPECT_EQ(op.call(guard, "a"), nullptr) << op.name;
    EXPECT_EQ(source->calls.load(), 5) << op.name;
  }
}

TEST_F(GuardTest, OnlyNotFoundIsRemembered) {
  const platform::error cases[] = {status(403), status(500), status(405), transport(false, false),
                                   platform::New("unreadable answer")};
  for (const auto& err : cases) {
    auto source = std::make_shared<ScriptedFS>();
    GuardedFS guard(source, options());
    source->Answer(err);
    EXPECT_EQ(guard.Read("a").error(), err) << platform::Text(err);
    EXPECT_EQ(guard.Read("a").error(), err) << platform::Text(err);
    EXPECT_EQ(source->calls.load(), 2) << platform::Text(err);
  }
}

TEST_F(GuardTest, NotFoundMemoryIsBounded) {
  GuardOptions opts = options();
  opts.not_found_entries = 2;
  GuardedFS guard(source_, opts);
  source_->Answer(notFound());
  for (const char* path : {"a", "b", "a", "c"}) (void)guard.Read(path);
  EXPECT_EQ(source_->calls.load(), 3);  // "a" was still remembered the second time
  // "a" was the oldest when "c" came in; "b" and "c" are remembered.
  (void)guard.Read("b");
  (void)guard.Read("c");
  EXPECT_EQ(source_->calls.load(), 3);
  (void)guard.Read("a");
  EXPECT_EQ(source_->calls.load(), 4);
}

TEST_F(GuardTest, ForgettingNotFoundAsksTheSourceAgainForEveryOperation) {
  GuardedFS guard(source_, options());
  source_->Answer(notFound());
  for (const Op& op : kOps) (void)op.call(guard, "new");
  ASSERT_EQ(source_->calls.load(), 3);
  // The owner added the page and asked for a refresh well within the memory's lifetime.
  source_->Answer(nullptr);
  guard.ForgetNotFound();
  for (const Op& op : kOps) EXPECT_EQ(op.call(guard, "new"), nullptr) << op.name;
  EXPECT_EQ(source_->calls.load(), 6);
  // The memory works as before afterwards.
  source_->Answer(notFound());
  (void)guard.Read("gone");
  (void)guard.Read("gone");
  EXPECT_EQ(source_->calls.load(), 7);
}

TEST_F(GuardTest, WhatCountsAsASourceFailure) {
  struct Case {
    const char* name;
    platform::error err;
    bool failure;
  };
  const Case cases[] = {
      {"transport failure", transport(false, false), true},
      {"timeout of the client's own bound", transport(true, false), true},
      {"status 500", status(500), true},
      {"status 503", status(503), true},
      {"timeout cut short by the request deadline", transport(true, true), false},
      {"not found", notFound(), false},
      {"status 403", status(403), false},
      {"listing of a file (405)", NewSourceError("ReadDir", "/x/", NewHttpStatusError(405)), false},
      {"unreadable answer", NewSourceError("ReadDir", "/x/", platform::New("bad xml")), false},
  };
  testsupport::LogCapture logs;
  for (const auto& c : cases) {
    logs.Clear();
    auto source = std::make_shared<ScriptedFS>();
    GuardOptions opts = options();
    opts.failure_threshold = 3;
    GuardedFS guard(source, opts);
    source->Answer(c.err);
    // Different paths, so that a remembered "not found" does not hide the calls.
    for (const char* path : {"p1", "p2", "p3"}) (void)guard.Stat(path);
    EXPECT_EQ(guard.State(), c.failure ? CircuitState::kOpen : CircuitState::kClosed) << c.name;
    EXPECT_EQ(logs.Matching("webdav unavailable").size(), c.failure ? 1u : 0u) << c.name;
  }
}

TEST_F(GuardTest, BreakerOpensProbesAndClosesLoggingEachChangeOnce) {
  testsupport::LogCapture logs;
  GuardOptions opts = options();
  opts.failure_threshold = 3;
  opts.open_for = 5s;
  GuardedFS guard(source_, opts);

  // A success between failures starts the count afresh.
  source_->Answer(status(502));
  (void)guard.Read("a");
  (void)guard.Read("a");
  source_->Answer(nullptr);
  (void)guard.Read("a");
  source_->Answer(status(502));
  (void)guard.Read("a");
  (void)guard.Read("a");
  EXPECT_EQ(guard.State(), CircuitState::kClosed);
  (void)guard.Read("a");
  EXPECT_EQ(guard.State(), CircuitState::kOpen);
  EXPECT_EQ(source_->calls.load(), 6);

  // Open: every operation fails at once, naming the step and the path.
  for (const Op& op : kOps) {
    const platform::error err = op.call(guard, "page");
    EXPECT_TRUE(platform::Is(err, ErrCircuitOpen)) << op.name;
    EXPECT_TRUE(IsUnavailable(err)) << op.name;
    EXPECT_FALSE(IsNotExist(err)) << op.name;
    EXPECT_NE(platform::As<SourceError>(err), nullptr) << op.name;
  }
  EXPECT_EQ(platform::Text(guard.Read("a.md").error()), "ReadStream a.md: webdav: circuit open");
  EXPECT_EQ(source_->calls.load(), 6);

  // Half-open: a failed probe opens the circuit for another period, without a new record.
  advance(5s);
  EXPECT_EQ(guard.State(), CircuitState::kHalfOpen);
  EXPECT_EQ(platform::Text(guard.Read("a").error()), "ReadStream x: 502");
  EXPECT_EQ(source_->calls.load(), 7);
  EXPECT_EQ(guard.State(), CircuitState::kOpen);
  advance(4s);
  EXPECT_TRUE(platform::Is(guard.Read("a").error(), ErrCircuitOpen));
  EXPECT_EQ(source_->calls.load(), 7);

  // While a probe is with the source, everyone else still fails at once.
  advance(1s);
  source_->Answer(nullptr);
  source_->CloseGate();
  std::thread probe([&] { EXPECT_TRUE(guard.Read("a").has_value()); });
  source_->AwaitHeld(1);
  EXPECT_EQ(guard.State(), CircuitState::kHalfOpen);
  EXPECT_TRUE(platform::Is(guard.Stat("b").err, ErrCircuitOpen));
  source_->OpenGate();
  probe.join();
  EXPECT_EQ(guard.State(), CircuitState::kClosed);
  EXPECT_TRUE(guard.Stat("b").info != nullptr);
  EXPECT_EQ(source_->calls.load(), 9);

  const auto lines = logs.Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "ERROR webdav unavailable failures=3 retry_in=5s err=\"ReadStream x: 502\"");
  EXPECT_EQ(lines[1], "INFO webdav available again");
}

TEST_F(GuardTest, BulkheadBoundsCallsWithTheSourceAndRefusesRequestsBeyond) {
  GuardOptions opts = options();
  opts.max_in_flight = 2;
  opts.slot_wait = 20ms;
  GuardedFS guard(source_, opts);
  source_->CloseGate();
  std::vector<std::thread> held;
  for (int i = 0; i < 2; ++i) held.emplace_back([&] { EXPECT_TRUE(guard.Read("a").has_value()); });
  source_->AwaitHeld(2);

  {
    // A request finds no slot within its short wait: it fails without reaching the source.
    platform::DeadlineScope request(Clock::now() + 30s);
    for (const Op& op : kOps) {
      const platform::error err = op.call(guard, "b");
      EXPECT_TRUE(platform::Is(err, ErrTooManyWaiting)) << op.name;
      EXPECT_TRUE(IsUnavailable(err)) << op.name;
    }
    EXPECT_EQ(platform::Text(guard.Read("b").error()), "ReadStream b: webdav: too many requests waiting");
  }
  // Work without a deadline (the refresh cycle) waits for a slot instead.
  std::thread background([&] { EXPECT_TRUE(guard.ReadDir("c").has_value()); });
  EXPECT_EQ(source_->calls.load(), 2);
  source_->OpenGate();
  for (auto& t : held) t.join();
  background.join();
  EXPECT_EQ(source_->calls.load(), 3);
  // Refusals are no failures of the source.
  EXPECT_EQ(guard.State(), CircuitState::kClosed);
}

TEST_F(GuardTest, RequestsWaitForASlotOnlyWhileSlotsTurnOver) {
  GuardOptions opts = options();
  opts.max_in_flight = 1;
  opts.slot_wait = 1h;  // a request that waited the whole time would never end the test
  GuardedFS guard(source_, opts);
  source_->CloseGate();
  std::thread held([&] { EXPECT_TRUE(guard.Read("a").has_value()); });
  source_->AwaitHeld(1);
  // The slot was taken just now: a request waits, and gets it once the held call returns.
  std::atomic<bool> started{false}, done{false};
  std::thread waiter([&] {
    platform::DeadlineScope request(Clock::now() + 30s);
    started = true;
    EXPECT_TRUE(guard.Read("b").has_value());
    done = true;
  });
  while (!started) std::this_thread::yield();
  std::this_thread::sleep_for(20ms);
  // While the slot is held the request neither ends nor reaches the source.
  EXPECT_FALSE(done);
  EXPECT_EQ(source_->calls, 1);
  source_->OpenGate();
  held.join();
  waiter.join();
  // Now the slot is held, and nothing turned over for a whole slot_wait: refused at once.
  source_->CloseGate();
  std::thread stuck([&] { EXPECT_TRUE(guard.Read("c").has_value()); });
  source_->AwaitHeld(1);
  advance(2h);
  {
    platform::DeadlineScope request(Clock::now() + 30s);
    EXPECT_TRUE(platform::Is(guard.Read("d").error(), ErrTooManyWaiting));
  }
  source_->OpenGate();
  stuck.join();
  EXPECT_EQ(source_->calls.load(), 3);
}

TEST_F(GuardTest, PassedDeadlineFailsAtOnce) {
  GuardedFS guard(source_, options());
  platform::DeadlineScope request(Clock::now() - 1ms);
  for (const Op& op : kOps) {
    const platform::error err = op.call(guard, "a");
    EXPECT_TRUE(platform::Is(err, platform::ErrDeadlineExceeded)) << op.name;
  }
  EXPECT_EQ(source_->calls.load(), 0);
}

}  // namespace
}  // namespace davsite::filesystem
