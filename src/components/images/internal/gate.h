// Gate admits rendition work under two limits: a number of renditions computed at once
// (one per usable core: decoding is CPU-bound, more at once only adds memory) and a budget
// of bytes for the decodes in flight, each charged its estimate from the image header.
//
// Work that does not fit waits in a first-come, first-served queue of bounded length, for
// a bounded time; a full queue or an expired wait is refused at once with ErrBusy, so
// that a burst of misses costs a known amount of memory and threads, and the rest
// answers 503 rather than piling up. A charge larger than the whole budget is admitted
// when nothing else is in flight: it then runs alone (the decoder's pixel limit bounds it).
// Queueing is strictly in order, so a large charge at the head is not overtaken forever
// by small ones.
//
// Thread-safety: safe for concurrent use.
#pragma once
#ifndef DAVSITE_INTERNAL_DAVSITE_COMPONENTS_IMAGES
#error "internal to davsite_components_images: include it from the module's own sources only"
#endif

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>

#include "platform/errors.h"

namespace davsite::images {

class Gate {
 public:
  struct Limits {
    int slots = 1;                         // work admitted at once; >= 1
    std::int64_t budget = 0;               // bytes of the charges in flight
    std::size_t maxWaiting = 0;            // waiters at most; more are refused at once
    std::chrono::milliseconds maxWait{0};  // longest wait of one waiter
  };

  // A place in flight; releases its slot and its charge when destroyed.
  class Admission {
   public:
    Admission() = default;
    Admission(Admission&& other) noexcept : gate_(other.gate_), bytes_(other.bytes_) { other.gate_ = nullptr; }
    Admission& operator=(Admission&&) = delete;
    ~Admission();

   private:
    friend class Gate;
    Admission(Gate* gate, std::int64_t bytes) : gate_(gate), bytes_(bytes) {}
    Gate* gate_ = nullptr;
    std::int64_t bytes_ = 0;
  };

  struct Stats {
    int inFlight = 0;
    std::int64_t bytes = 0;
    std::size_t waiting = 0;
  };

  explicit Gate(Limits limits);
  Gate(const Gate&) = delete;
  Gate& operator=(const Gate&) = delete;

  // Waits, at most min(wait, the limit's maxWait), for a slot and `bytes` of the budget.
  // Returns the admission, or ErrBusy when the queue is full or the wait ran out.
  // REQUIRES: the Gate outlives the admission.
  platform::Result<Admission> Acquire(std::int64_t bytes, std::chrono::milliseconds wait);

  // Returns the current use.
  Stats Now() const;
  const Limits& limits() const { return limits_; }

 private:
  bool fits(std::int64_t bytes) const;  // REQUIRES: mu_ held
  void release(std::int64_t bytes);

  const Limits limits_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::uint64_t> queue_;  // tickets of the waiters, oldest first
  std::uint64_t nextTicket_ = 0;
  int inFlight_ = 0;
  std::int64_t bytes_ = 0;
};

}  // namespace davsite::images
