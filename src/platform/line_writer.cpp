#include "platform/line_writer.h"

#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>

namespace davsite::platform {
namespace {

// Writes all of data to fd; gives up on an error other than an interruption (a closed or
// full log destination must not stop the server).
void writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    data.remove_prefix(static_cast<size_t>(n));
  }
}

constexpr std::chrono::microseconds kGather{1000};

}  // namespace

LineWriter::LineWriter(int fd, std::chrono::microseconds gather) : fd_(fd), gather_(gather) {
  thread_ = std::thread([this] { run(); });
}

LineWriter::~LineWriter() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  pending_cv_.notify_one();
  thread_.join();
}

void LineWriter::Write(std::string_view lines) {
  bool wake;
  {
    std::lock_guard lock(mu_);
    wake = pending_.empty();
    pending_.append(lines);
    queued_ += lines.size();
  }
  // Only the first pending line wakes the writer; later ones ride along with it.
  if (wake) pending_cv_.notify_one();
}

void LineWriter::Flush() {
  std::unique_lock lock(mu_);
  const std::uint64_t target = queued_;
  if (written_ >= target) return;
  urgent_ = true;
  pending_cv_.notify_one();
  written_cv_.wait(lock, [&] { return written_ >= target; });
}

void LineWriter::run() {
  // Signals are for the threads that handle them, never for the writer.
  sigset_t all;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, nullptr);
  std::string batch;
  std::unique_lock lock(mu_);
  for (;;) {
    pending_cv_.wait(lock, [&] { return !pending_.empty() || stopping_; });
    if (pending_.empty()) return;  // stopping with nothing left
    if (!urgent_ && !stopping_) {
      // Lets the lines of the next moment join this write.
      pending_cv_.wait_for(lock, gather_, [&] { return urgent_ || stopping_; });
    }
    urgent_ = false;
    batch.swap(pending_);
    lock.unlock();
    writeAll(fd_, batch);
    lock.lock();
    written_ += batch.size();
    batch.clear();
    written_cv_.notify_all();
  }
}

namespace {
struct StandardStreams {
  LineWriter out{STDOUT_FILENO, kGather};
  LineWriter err{STDERR_FILENO, kGather};
};
StandardStreams& standardStreams() {
  static StandardStreams* const streams = [] {
    auto* s = new StandardStreams;
    std::atexit(FlushStandardStreams);
    return s;
  }();
  return *streams;
}
}  // namespace

LineWriter& StdoutLines() { return standardStreams().out; }
LineWriter& StderrLines() { return standardStreams().err; }

void FlushStandardStreams() {
  StandardStreams& s = standardStreams();
  s.out.Flush();
  s.err.Flush();
}

}  // namespace davsite::platform
