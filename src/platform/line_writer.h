// LineWriter: hands complete lines to a file descriptor in batches.
//
// A busy server produces several log lines per request; writing each with its own write(2)
// to a log file costs a system call plus the file's lock, taken by every thread in turn.
// Write only appends the line to a buffer; a writer thread waits `gather` after the first
// pending line and then writes everything pending with one write(2), so a line reaches the
// descriptor at most about `gather` after it was written. Lines are never split or
// interleaved, and they reach the descriptor in the order Write was called.
//
// Memory is bounded: when more than `max_pending` bytes wait (the descriptor takes lines
// slower than they come, say a disk throttling its writer), Write waits until the writer
// has taken them. Lines are never dropped; a busy server then runs at the pace of its log.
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
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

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

 private:
  void run();
  // Whether lines wait to be written.
  bool hasPending();

  // A lock that waits by spinning, for the few bytes copied under it: the threads of a busy
  // server append lines many times per request, and a sleeping lock would put a contending
  // thread to sleep and wake it with two system calls for a copy of nanoseconds.
  class SpinLock {
   public:
    void lock();
    void unlock() { held_.store(false, std::memory_order_release); }

   private:
    std::atomic<bool> held_{false};
  };

  const int fd_;
  const std::chrono::microseconds gather_;
  const std::size_t max_pending_;
  SpinLock pending_mu_;                 // guards pending_ and queued_
  std::string pending_;                 // guarded by pending_mu_
  std::uint64_t queued_ = 0;            // bytes ever queued, guarded by pending_mu_
  std::uint64_t taken_ = 0;             // times the writer took pending_; changed under both locks, read under either
  std::mutex mu_;                       // guards the rest; taken by Write only to wake the writer
  std::condition_variable pending_cv_;  // lines pending, an urgent flush or stopping
  std::condition_variable written_cv_;  // `written_` advanced
  std::condition_variable room_cv_;     // `taken_` advanced: room for a waiting Write
  std::uint64_t written_ = 0;           // bytes ever handed to fd_ (or dropped), guarded by mu_
  bool urgent_ = false;                 // a Flush waits: skip the gather; guarded by mu_
  bool stopping_ = false;               // guarded by mu_
  std::thread thread_;
};

// The process-wide writers of standard output and standard error (gathering for 1 ms).
// Never destroyed; flushed at normal exit.
LineWriter& StdoutLines();
LineWriter& StderrLines();
// Flushes both standard streams.
void FlushStandardStreams();

}  // namespace davsite::platform
