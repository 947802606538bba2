// Kept page answers: reused while the reads they were made of are current, with their log
// lines written again and their reads counted again; made anew after a change, and never
// kept when the reads could not be watched.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "filesystem/trace.h"
#include "handlers/answers/answers.h"
#include "http/buffered_response.h"
#include "platform/log.h"
#include "platform/task_pool.h"
#include "support/log_capture.h"
#include "support/process.h"
#include "support/response_recorder.h"

namespace davsite::answers {
namespace {

// A store's memory whose change count the test moves.
class FakeWatcher final : public filesystem::Watcher {
 public:
  std::uint64_t Changes() const override { return changes.load(); }
  void CountAgain(const filesystem::ReadCounts& counts) override { countedAgain += counts.reads + counts.readDirs; }
  std::atomic<std::uint64_t> changes{0};
  std::int64_t countedAgain = 0;
};

class AnswersTest : public ::testing::Test {
 protected:
  // A page made from one read served by the watcher, with a record and a body naming the
  // number of times it was made.
  platform::http::Handler page(int status = 200) {
    return [this, status](platform::http::ResponseWriter& w, platform::http::Request&) {
      ++made_;
      if (watched_)
        filesystem::ReadTrace::Served(watcher_, watcher_->changes.load(), filesystem::ReadKind::Read,
                                      filesystem::Snapshot::Clock::time_point::max());
      read_();
      platform::log::Debug("cache hit", {{"key", "webdav:read:/a/index.md"}});
      w.Headers().Set("Content-Language", "de");
      w.WriteHeader(status);
      (void)w.Write("page " + std::to_string(made_));
    };
  }

  // Serves a GET of path with the HX-Request value hx; returns the body.
  std::string get(const platform::http::Handler& make, const std::string& path = "/de/a", const std::string& hx = "") {
    platform::http::Request r;
    r.method = "GET";
    r.path = r.raw_path = path;
    if (!hx.empty()) r.header.Set("HX-Request", hx);
    platform::http::ResponseRecorder w;
    w.header.Set("Cache-Control", "public, max-age=45");
    answers_.Serve(Answers::KeyOf(r), w, r, make);
    EXPECT_EQ(w.header.Get("Content-Language"), "de");
    EXPECT_EQ(w.header.Get("Cache-Control"), "public, max-age=45");
    return w.body;
  }

  std::shared_ptr<FakeWatcher> watcher_ = std::make_shared<FakeWatcher>();
  std::function<void()> read_ = [] {};
  bool watched_ = true;
  Answers answers_{64, 1 << 20};
  int made_ = 0;
};

TEST_F(AnswersTest, ReusedWhileCurrentWithItsLinesAndReadsRepeated) {
  testsupport::LogCapture logs;
  const auto make = page();
  EXPECT_EQ(get(make), "page 1");
  const auto firstLines = logs.Lines();
  logs.Clear();
  EXPECT_EQ(get(make), "page 1");
  EXPECT_EQ(made_, 1);
  EXPECT_EQ(logs.Lines(), firstLines);
  EXPECT_EQ(watcher_->countedAgain, 1);
  // Another request shape is another answer.
  EXPECT_EQ(get(make, "/de/a", "true"), "page 2");
  EXPECT_EQ(get(make, "/en/a"), "page 3");
  // A change of the watched memory makes the page anew, and keeps the new one.
  watcher_->changes = 1;
  platform::http::Request r;
  r.method = "GET";
  r.raw_path = "/de/a";
  EXPECT_FALSE(answers_.Current(Answers::KeyOf(r)));
  EXPECT_EQ(get(make), "page 4");
  EXPECT_EQ(get(make), "page 4");
}

TEST_F(AnswersTest, NotKeptWhenTheReadsCannotBeReused) {
  const struct {
    const char* what;
    int status;
    std::function<void()> read;
    bool watched = true;
  } cases[] = {
      {"a read from elsewhere", 200, [] { filesystem::ReadTrace::Unwatched(); }},
      {"a change while the page was made", 200, [this] { ++watcher_->changes; }},
      {"work handed to other threads", 200,
       [] {
         platform::TaskPool pool(2);
         pool.ForEach(4, [](std::size_t) {});
       }},
      {"an answer other than 200", 404, [] {}},
      {"no read from watched memory", 200, [] {}, false},
  };
  for (const auto& c : cases) {
    made_ = 0;
    read_ = c.read;
    watched_ = c.watched;
    const auto make = page(c.status);
    const std::string path = std::string("/de/") + c.what;
    EXPECT_EQ(get(make, path), "page 1") << c.what;
    EXPECT_EQ(get(make, path), "page 2") << c.what;
  }
}

// The server's writer (and the answer coder's) takes a shared body's fingerprint along: a
// kept body brings it, made and reused alike, so that it is hashed once; a body not kept
// brings none.
TEST_F(AnswersTest, AKeptBodyGoesOnWithItsFingerprint) {
  const struct {
    const char* what;
    int status;
    bool kept;
  } cases[] = {
      {"kept", 200, true},
      {"not kept", 404, false},
  };
  for (const auto& c : cases) {
    made_ = 0;
    const auto make = page(c.status);
    const std::string path = std::string("/de/") + c.what;
    for (int serving = 1; serving <= 2; ++serving) {
      SCOPED_TRACE(std::string(c.what) + ", serving " + std::to_string(serving));
      platform::http::Request r;
      r.method = "GET";
      r.path = r.raw_path = path;
      platform::http::BufferedResponse w;
      answers_.Serve(Answers::KeyOf(r), w, r, make);
      EXPECT_EQ(w.Code(), c.status);
      EXPECT_EQ(w.Body(), "page " + std::to_string(c.kept ? 1 : serving));
      if (c.kept) {
        ASSERT_TRUE(w.BodyDigest());
        EXPECT_EQ(*w.BodyDigest(), platform::Fingerprint::Of({w.Body()}));
      } else {
        EXPECT_FALSE(w.BodyDigest());
      }
    }
  }
}

// Requests that arrive while an answer is being made wait for it: a 200 is made once and its
// one body sent to all of them with the maker's lines, kept or not; any other answer is made
// by each request itself. A request after the making makes its own again (when not kept).
TEST_F(AnswersTest, RequestsDuringAMakingShareItsAnswer) {
  const struct {
    const char* what;
    int status;
    bool watched;
    int makes;  // by the crowd of kCrowd
  } cases[] = {
      {"a 200 not kept", 200, false, 1},
      {"a 200 kept", 200, true, 1},
      {"an error answer", 500, false, 5},
  };
  constexpr int kCrowd = 5;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    made_ = 0;
    watched_ = c.watched;
    std::atomic<bool> release{false};
    const auto started = answers_.Stats().joined.Value();
    // The first making waits until the others are waiting for it.
    read_ = [&] {
      while (!release.load()) std::this_thread::yield();
    };
    const auto make = page(c.status);
    const std::string path = std::string("/de/") + c.what;
    testsupport::LogCapture logs;
    std::vector<platform::http::BufferedResponse> answers(kCrowd);
    std::mutex made_mu;
    const auto counted = [&](platform::http::ResponseWriter& w, platform::http::Request& r) {
      std::lock_guard lock(made_mu);
      make(w, r);
    };
    std::vector<std::thread> crowd;
    for (int i = 0; i < kCrowd; ++i) {
      crowd.emplace_back([&, i] {
        platform::http::Request r;
        r.method = "GET";
        r.path = r.raw_path = path;
        answers_.Serve(Answers::KeyOf(r), answers[i], r, counted);
      });
    }
    ASSERT_TRUE(testsupport::Eventually([&] { return answers_.Stats().joined.Value() - started == kCrowd - 1; },
                                        std::chrono::seconds(10)));
    release = true;
    for (auto& t : crowd) t.join();
    EXPECT_EQ(made_, c.makes);
    EXPECT_EQ(logs.Matching("cache hit").size(), static_cast<std::size_t>(kCrowd));
    for (const auto& a : answers) {
      EXPECT_EQ(a.Code(), c.status);
      if (c.status == 200) {
        EXPECT_EQ(a.Body().data(), answers[0].Body().data()) << "one body for all";
      }
    }
    read_ = [] {};
    platform::http::Request r;
    r.method = "GET";
    r.path = r.raw_path = path;
    platform::http::BufferedResponse after;
    answers_.Serve(Answers::KeyOf(r), after, r, make);
    EXPECT_EQ(made_, c.watched ? c.makes : c.makes + 1);
  }
}

}  // namespace
}  // namespace davsite::answers
