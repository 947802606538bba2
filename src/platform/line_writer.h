// LineWriter: hands complete lines to a file descriptor in batches.
//
// A busy server produces several log lines per request; writing each with its own write(2)
// to a log file costs a system call plus the file's lock, taken by every thread in turn, and
// one queue shared by every thread makes them wait for each other. Write only appends the
// lines to a buffer of the calling thread, under a lock only the writer thread ever takes
// as well; a writer thread waits `gather` after the first pending line and then takes every
// thread's buffer and writes them all with one writev(2), so a line reaches the descriptor
// at most about `gather` after it was written. Lines are never split or interleaved; the
// lines of one thread reach the descriptor in the order that thread wrote them (lines of
// different threads gathered into one batch come thread by thread).
//
// Memory is bounded: when more than `max_pending` bytes wait in all threads' buffers (the
// descriptor takes lines slower than they come, say a disk throttling its writer), Write
// waits until the writer has taken them. Lines are never dropped; a busy server then runs
// at the pace of its log.
//
// Flush returns once every line written before it has been handed to the descriptor; the
// process flushes both standard streams when it exits normally (and main does when it
// stops on SIGTERM/SIGINT), so only a crash can lose the last moments of output.
//
// Thread-safety: every member may be called from any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace davsite::platform {

class LineWriter {
 public:
  static constexpr std::size_t kDefaultMaxPending = std::size_t{8} << 20;
  LineWriter(int fd, std::chrono::microseconds gather, std::size_t max_pending = kDefaultMaxPending);
  // Flushes, then stops the writer thread.
  ~LineWriter();
  LineWriter(const LineWriter&) = delete;
  LineWriter& operator=(const LineWriter&) = delete;

  // Queues one or more complete lines.
  void Write(std::string_view lines);
  // Returns after every line queued before the call has been written (or its write failed).
  void Flush();

  // A lock that waits by spinning, for the few bytes copied under it: a thread's buffer is
  // contended only by the writer thread's swap of it, which takes nanoseconds, and a
  // sleeping lock would cost two system calls for that.
  class SpinLock {
   public:
    void lock();
    void unlock() { held_.store(false, std::memory_order_release); }

   private:
    std::atomic<bool> held_{false};
  };

  // The lines one thread has queued and the writer has not taken yet.
  struct Buffer {
    SpinLock mu;
    std::string lines;   // guarded by mu
    bool ended = false;  // its thread has ended; guarded by mu
    std::string spare;   // the writer's: what it took last, its capacity handed back next
  };

 private:
  // The calling thread's buffer, made and registered on its first Write.
  Buffer& threadBuffer();
  // Reserves room for n bytes within the bound, waiting for the writer when there is none.
  void reserve(std::size_t n);
  void run();
  // Takes every thread's pending lines and writes them.
  void pass();

  const int fd_;
  const std::chrono::microseconds gather_;
  const std::size_t max_pending_;
  const std::uint64_t id_;  // tells the calling thread's buffers for different writers apart

  std::atomic<std::size_t> pending_{0};  // bytes reserved by Write and not taken yet
  std::atomic<bool> armed_{false};       // lines wait for a pass that has not begun yet

  std::mutex buffers_mu_;                         // guards buffers_
  std::vector<std::shared_ptr<Buffer>> buffers_;  // every thread's that wrote and has not ended empty
  Buffer orphans_;                                // lines of threads whose own buffer is already gone (thread teardown)

  std::mutex mu_;                       // guards the rest
  std::condition_variable pending_cv_;  // lines pending, an urgent flush or stopping
  std::condition_variable written_cv_;  // `done_` advanced
  std::condition_variable room_cv_;     // `takes_` advanced: room for a waiting Write
  std::uint64_t begun_ = 0;             // passes begun
  std::uint64_t done_ = 0;              // passes whose lines were handed to fd_ (or dropped)
  std::uint64_t takes_ = 0;             // passes that took the pending lines
  bool urgent_ = false;                 // a Flush or a Write at the bound waits: skip the gather
  bool stopping_ = false;
  std::thread thread_;
};

// The process-wide writers of standard output and standard error (gathering for 1 ms).
// Never destroyed; flushed at normal exit.
LineWriter& StdoutLines();
LineWriter& StderrLines();
// Flushes both standard streams.
void FlushStandardStreams();

}  // namespace davsite::platform
