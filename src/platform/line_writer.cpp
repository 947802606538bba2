#include "platform/line_writer.h"

#include <pthread.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>

namespace davsite::platform {
namespace {

constexpr std::chrono::microseconds kGather{1000};

// A buffer keeps its capacity while its thread's batches fill a good part of it, so that a
// busy thread appends without growing it again every batch; above this capacity, a batch
// of less than a quarter of it gives the memory back, so that a burst does not stay
// resident in every thread that logged it.
constexpr std::size_t kKeptCapacity = std::size_t{64} << 10;

// Empties a buffer whose lines were written, handing its memory back when it is much larger
// than they were.
void recycle(std::string& buffer) {
  if (buffer.capacity() > kKeptCapacity && buffer.capacity() > 4 * buffer.size()) std::string().swap(buffer);
  else buffer.clear();
}

std::atomic<std::uint64_t> g_next_writer{1};

// The calling thread's buffers, one for each writer it wrote to. Its destruction at thread
// exit marks them ended; the writer drops each once it is empty.
struct ThreadBuffers {
  struct Entry {
    std::uint64_t writer;
    std::shared_ptr<LineWriter::Buffer> buffer;
  };
  std::vector<Entry> entries;
  ~ThreadBuffers();
};

// Set once the thread's buffers are gone (a destructor of its other thread-local objects may
// still write); trivially destructible, so it can still be read then.
thread_local bool t_buffers_gone = false;
thread_local ThreadBuffers t_buffers;

ThreadBuffers::~ThreadBuffers() {
  t_buffers_gone = true;
  for (Entry& e : entries) {
    std::lock_guard lock(e.buffer->mu);
    e.buffer->ended = true;
  }
}

// Writes all of the pieces to fd, as few writev(2) calls as the system allows; gives up on an
// error other than an interruption (a closed or full log destination must not stop the
// server).
void writeAll(int fd, std::vector<iovec>& pieces) {
  std::size_t first = 0;
  while (first < pieces.size()) {
    const int count = static_cast<int>(std::min<std::size_t>(pieces.size() - first, IOV_MAX));
    const ssize_t n = ::writev(fd, pieces.data() + first, count);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    // Skips what was written, a short write ending inside a piece included.
    auto left = static_cast<std::size_t>(n);
    while (first < pieces.size() && left >= pieces[first].iov_len) left -= pieces[first++].iov_len;
    if (left > 0) {
      pieces[first].iov_base = static_cast<char*>(pieces[first].iov_base) + left;
      pieces[first].iov_len -= left;
    }
  }
}

}  // namespace

LineWriter::LineWriter(int fd, std::chrono::microseconds gather, std::size_t max_pending)
    : fd_(fd), gather_(gather), max_pending_(max_pending), id_(g_next_writer.fetch_add(1)) {
  thread_ = std::thread([this] { run(); });
}

LineWriter::~LineWriter() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  pending_cv_.notify_one();
  room_cv_.notify_all();
  thread_.join();
}

void LineWriter::SpinLock::lock() {
  for (int spins = 0;; ++spins) {
    if (!held_.exchange(true, std::memory_order_acquire)) return;
    while (held_.load(std::memory_order_relaxed)) {
      // The holder swaps or appends a few lines; when it lost its core meanwhile, let it have one.
      if (++spins > 256) std::this_thread::yield();
#if defined(__x86_64__) || defined(__i386__)
      else __builtin_ia32_pause();
#endif
    }
  }
}

LineWriter::Buffer& LineWriter::threadBuffer() {
  std::vector<ThreadBuffers::Entry>& entries = t_buffers.entries;
  for (ThreadBuffers::Entry& e : entries) {
    if (e.writer == id_) return *e.buffer;
  }
  auto buffer = std::make_shared<Buffer>();
  {
    std::lock_guard lock(buffers_mu_);
    buffers_.push_back(buffer);
  }
  entries.push_back({id_, buffer});
  return *entries.back().buffer;
}

void LineWriter::reserve(std::size_t n) {
  std::size_t cur = pending_.load(std::memory_order_relaxed);
  for (;;) {
    if (cur == 0 || cur + n <= max_pending_) {
      if (pending_.compare_exchange_weak(cur, cur + n, std::memory_order_relaxed)) return;
      continue;
    }
    // The writer is behind: wait until it takes what is pending, without its gather.
    std::unique_lock lock(mu_);
    const std::uint64_t takes = takes_;
    cur = pending_.load(std::memory_order_relaxed);
    if (stopping_) {
      // The last pass takes everything there is.
      pending_.fetch_add(n, std::memory_order_relaxed);
      return;
    }
    if (cur == 0 || cur + n <= max_pending_) continue;
    urgent_ = true;
    pending_cv_.notify_one();
    room_cv_.wait(lock, [&] { return takes_ != takes || stopping_; });
    cur = pending_.load(std::memory_order_relaxed);
  }
}

void LineWriter::Write(std::string_view lines) {
  if (lines.empty()) return;
  reserve(lines.size());
  Buffer& buffer = t_buffers_gone ? orphans_ : threadBuffer();
  bool first;
  {
    std::lock_guard lock(buffer.mu);
    first = buffer.lines.empty();
    buffer.lines.append(lines);
  }
  // A pass that begins after this append takes the lines. Only a buffer's first pending line
  // can find none coming; whoever arms the writer wakes it, taking mu_ so that the wake-up
  // falls before its look at armed_ or after its wait began, never between the two.
  if (first && !armed_.load(std::memory_order_acquire) && !armed_.exchange(true, std::memory_order_acq_rel)) {
    { std::lock_guard lock(mu_); }
    pending_cv_.notify_one();
  }
}

void LineWriter::Flush() {
  std::unique_lock lock(mu_);
  // Lines not taken yet need a pass that begins from now on; lines taken need the pass that
  // took them (the latest one begun) to end.
  const std::uint64_t target = pending_.load(std::memory_order_relaxed) != 0 ? begun_ + 1 : begun_;
  if (done_ >= target) return;
  urgent_ = true;
  pending_cv_.notify_one();
  written_cv_.wait(lock, [&] { return done_ >= target; });
}

void LineWriter::pass() {
  // Lines appended from here on find the writer unarmed and arm it for the next pass.
  armed_.store(false, std::memory_order_seq_cst);
  std::vector<Buffer*> taken;
  std::size_t bytes = 0;
  auto take = [&](Buffer& b) {
    bool ended;
    {
      std::lock_guard lock(b.mu);
      b.lines.swap(b.spare);  // the thread keeps appending into last time's capacity
      ended = b.ended;
    }
    if (!b.spare.empty()) {
      bytes += b.spare.size();
      taken.push_back(&b);
      return false;
    }
    recycle(b.spare);  // nothing this time: what its thread held last time may go back
    return ended;
  };
  {
    std::lock_guard lock(buffers_mu_);
    // Only this thread removes buffers, so the pointers stay valid after the lock.
    std::erase_if(buffers_, [&](const std::shared_ptr<Buffer>& b) { return take(*b); });
  }
  (void)take(orphans_);
  if (bytes > 0) {
    pending_.fetch_sub(bytes, std::memory_order_relaxed);
    {
      std::lock_guard lock(mu_);
      ++takes_;
    }
    room_cv_.notify_all();
  }
  std::vector<iovec> pieces;
  pieces.reserve(taken.size());
  for (Buffer* b : taken) pieces.push_back({b->spare.data(), b->spare.size()});
  writeAll(fd_, pieces);
  for (Buffer* b : taken) recycle(b->spare);
}

void LineWriter::run() {
  // Signals are for the threads that handle them, never for the writer.
  sigset_t all;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, nullptr);
  std::unique_lock lock(mu_);
  for (;;) {
    pending_cv_.wait(lock, [&] { return armed_.load(std::memory_order_acquire) || urgent_ || stopping_; });
    if (!urgent_ && !stopping_) {
      // Lets the lines of the next moment join this write.
      pending_cv_.wait_for(lock, gather_, [&] { return urgent_ || stopping_; });
    }
    const bool last = stopping_;
    urgent_ = false;
    ++begun_;
    lock.unlock();
    pass();
    lock.lock();
    ++done_;
    written_cv_.notify_all();
    if (last) return;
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
