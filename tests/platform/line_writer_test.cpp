#include "platform/line_writer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>

#include <atomic>
#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace davsite::platform {
namespace {

using namespace std::chrono_literals;

// Reads everything currently in the pipe without blocking.
std::string drain(int fd) {
  std::string out;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) return out;
    out.append(buf, static_cast<size_t>(n));
  }
}

struct Pipe {
  int fds[2];
  Pipe() {
    EXPECT_EQ(::pipe2(fds, O_NONBLOCK), 0);
    // Room for every line of the tests, so that writes never wait for the reader.
    ::fcntl(fds[1], F_SETPIPE_SZ, 1 << 20);
  }
  ~Pipe() {
    ::close(fds[0]);
    ::close(fds[1]);
  }
};

TEST(LineWriter, FlushHandsOverEveryLineWrittenBefore) {
  Pipe p;
  // A long gather shows that Flush does not wait for it.
  LineWriter w(p.fds[1], std::chrono::seconds(30));
  w.Write("one\n");
  w.Write("two\nthree\n");
  const auto start = std::chrono::steady_clock::now();
  w.Flush();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  EXPECT_EQ(drain(p.fds[0]), "one\ntwo\nthree\n");
  w.Flush();  // nothing pending: returns at once
  EXPECT_EQ(drain(p.fds[0]), "");
}

TEST(LineWriter, LinesArriveWithoutFlushAfterTheGather) {
  Pipe p;
  LineWriter w(p.fds[1], 1ms);
  w.Write("soon\n");
  std::string got;
  for (int i = 0; i < 500 && got.empty(); ++i) {
    std::this_thread::sleep_for(10ms);
    got = drain(p.fds[0]);
  }
  EXPECT_EQ(got, "soon\n");
}

TEST(LineWriter, ConcurrentLinesStayWholeAndInOrderPerThreadAndTheDestructorFlushes) {
  Pipe p;
  constexpr int kThreads = 8;
  constexpr int kLines = 2000;
  {
    LineWriter w(p.fds[1], 200us);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&w, t] {
        for (int i = 0; i < kLines; ++i) w.Write("t" + std::to_string(t) + " " + std::to_string(i) + "\n");
      });
    }
    for (auto& th : threads) th.join();
  }
  const std::string all = drain(p.fds[0]);
  std::map<int, int> next;
  size_t pos = 0;
  int lines = 0;
  while (pos < all.size()) {
    const size_t end = all.find('\n', pos);
    ASSERT_NE(end, std::string::npos);
    const std::string line = all.substr(pos, end - pos);
    int t = -1, i = -1;
    ASSERT_EQ(std::sscanf(line.c_str(), "t%d %d", &t, &i), 2) << line;
    EXPECT_EQ(i, next[t]++) << line;
    pos = end + 1;
    ++lines;
  }
  EXPECT_EQ(lines, kThreads * kLines);
}

// A destination that takes nothing holds writers back once the pending bytes of all threads
// together reach the bound; once it takes lines again, every line arrives whole and in
// order.
TEST(LineWriter, ASlowDestinationHoldsWritersAtTheBound) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ASSERT_GT(::fcntl(fds[1], F_SETPIPE_SZ, 4096), 0);
  constexpr std::size_t kBound = 8 << 10;
  constexpr int kThreads = 4;
  constexpr int kLines = 100;
  const std::string line(1022, 'x');
  std::atomic<int> returned{0};
  {
    LineWriter w(fds[1], 100us, kBound);
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t) {
      writers.emplace_back([&, t] {
        for (int i = 0; i < kLines; ++i) {
          w.Write(std::to_string(t) + line + "\n");
          ++returned;
        }
      });
    }
    // Until the writers are held: no Write returns for a while.
    for (int seen = -1; seen != returned.load();) {
      seen = returned.load();
      std::this_thread::sleep_for(200ms);
    }
    // The pipe, the batch being written and the pending bytes: about 20 lines of 1 KiB, however
    // many threads write.
    EXPECT_LE(returned.load(), 24);
    std::string all;
    std::thread reader([&] {
      char buf[4096];
      for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) all.append(buf, static_cast<size_t>(n));
    });
    for (auto& th : writers) th.join();
    w.Flush();
    ::close(fds[1]);
    reader.join();
    EXPECT_EQ(all.size(), kThreads * kLines * (line.size() + 2));
    for (size_t pos = 0; pos < all.size(); pos += line.size() + 2) {
      ASSERT_EQ(all.substr(pos + 1, line.size() + 1), line + "\n") << pos;
    }
  }
  ::close(fds[0]);
}

// Writes from the thread-local destructors that run after the writer's own.
struct WritesAtThreadExit {
  LineWriter* w = nullptr;
  ~WritesAtThreadExit() {
    if (w != nullptr) w->Write("last words\n");
  }
};

// A Flush hands over what other threads wrote, those still running and those that ended,
// even lines written while a thread was being torn down.
TEST(LineWriter, FlushTakesTheLinesOfEveryThreadRunningOrEnded) {
  Pipe p;
  LineWriter w(p.fds[1], std::chrono::seconds(30));
  std::thread ended([&] {
    thread_local WritesAtThreadExit at_exit;  // made before the writer's buffer: destroyed after it
    at_exit.w = &w;
    w.Write("ended\n");
  });
  ended.join();
  std::atomic<bool> written{false}, stop{false};
  std::thread running([&] {
    w.Write("running\n");
    written = true;
    while (!stop) std::this_thread::sleep_for(1ms);
  });
  while (!written) std::this_thread::sleep_for(1ms);
  w.Flush();
  const std::string got = drain(p.fds[0]);
  stop = true;
  running.join();
  // Each thread's lines in its order; the threads' in either.
  const std::size_t last_words = got.find("last words\n");
  EXPECT_LT(got.find("ended\n"), last_words) << got;
  EXPECT_NE(last_words, std::string::npos) << got;
  EXPECT_NE(got.find("running\n"), std::string::npos) << got;
  EXPECT_EQ(got.size(), std::string("ended\nlast words\nrunning\n").size()) << got;
}

}  // namespace
}  // namespace davsite::platform
