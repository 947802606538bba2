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

LineWriter::LineWriter(int fd, std::chrono::microseconds gather, std::size_t max_pending)
    : fd_(fd), gather_(gather), max_pending_(max_pending) {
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

void LineWriter::SpinLock::lock() {
  for (int spins = 0;; ++spins) {
    if (!held_.exchange(true, std::memory_order_acquire)) return;
    while (held_.load(std::memory_order_relaxed)) {
      // The holder copies a line; when it lost its core meanwhile, let it have one.
      if (++spins > 256) std::this_thread::yield();
#if defined(__x86_64__) || defined(__i386__)
      else __builtin_ia32_pause();
#endif
    }
  }
}

void LineWriter::Write(std::string_view lines) {
  bool wake;
  for (;;) {
    std::unique_lock lock(pending_mu_);
    if (pending_.empty() || pending_.size() + lines.size() <= max_pending_) {
      wake = pending_.empty();
      pending_.append(lines);
      queued_ += lines.size();
      break;
    }
    // The writer is behind: wait until it takes what is pending, without its gather.
    const std::uint64_t taken = taken_;
    lock.unlock();
    std::unique_lock writer(mu_);
    urgent_ = true;
    pending_cv_.notify_one();
    room_cv_.wait(writer, [&] { return taken_ != taken; });
  }
  // Only the first pending line wakes the writer; later ones ride along with it. Taking mu_
  // orders the wake-up after the writer's look at pending_ or before it, never between that
  // look and its wait.
  if (wake) {
    { std::lock_guard lock(mu_); }
    pending_cv_.notify_one();
  }
}

void LineWriter::Flush() {
  std::uint64_t target;
  {
    std::lock_guard lock(pending_mu_);
    target = queued_;
  }
  std::unique_lock lock(mu_);
  if (written_ >= target) return;
  urgent_ = true;
  pending_cv_.notify_one();
  written_cv_.wait(lock, [&] { return written_ >= target; });
}

bool LineWriter::hasPending() {
  std::lock_guard lock(pending_mu_);
  return !pending_.empty();
}

void LineWriter::run() {
  // Signals are for the threads that handle them, never for the writer.
  sigset_t all;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, nullptr);
  std::string batch;
  std::unique_lock lock(mu_);
  for (;;) {
    pending_cv_.wait(lock, [&] { return hasPending() || stopping_; });
    if (!hasPending()) return;  // stopping with nothing left
    if (!urgent_ && !stopping_) {
      // Lets the lines of the next moment join this write.
      pending_cv_.wait_for(lock, gather_, [&] { return urgent_ || stopping_; });
    }
    urgent_ = false;
    {
      std::lock_guard pending(pending_mu_);
      batch.swap(pending_);
      ++taken_;
    }
    room_cv_.notify_all();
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
