// SendBudget: the memory that answers still waiting for slow clients may hold, with a cap.
//
// An answer whose bytes the kernel did not take at once stays queued in user space until
// its client reads it. The server registers each such answer here for the time it stays
// queued and the budget counts what that pins: bytes the connection owns (its head and a
// body built for it) count in full; a shared body (SharedBody with an owner) counts once
// per distinct owner however many clients receive it, since the bytes exist once; a shared
// body in static storage (no owner) counts nothing.
//
// When a new registration takes the count above the cap, the slowest other connections
// (fewest bytes sent per second since their answer began) are asked to close until the
// count is back under the cap. A connection whose close frees nothing (a shared body that
// others still hold) is left alone. The registration that crossed the cap is never its own
// victim, so one answer larger than the cap still goes out when it is alone.
//
// Thread-safety: every member may be called from any thread. Close callbacks run on the
// thread that calls Hold, after the budget's lock is released; each is called at most once.
#pragma once
#ifndef DAVSITE_INTERNAL_DAVSITE_HTTP
#error "internal to davsite_http: include it from the module's own sources only"
#endif

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace davsite::platform::http {

class SendBudget {
 public:
  using Clock = std::chrono::steady_clock;
  // Asks the connection to close; must not block and must not call back into the budget.
  using CloseFn = std::function<void()>;

  class Registration;

  explicit SendBudget(std::size_t cap);
  SendBudget(const SendBudget&) = delete;
  SendBudget& operator=(const SendBudget&) = delete;

  // Registers an answer that stays queued: `owned` bytes belong to the connection; `shared`
  // names the owner of a shared body of `shared_bytes` bytes (nullptr: none, or static).
  // Returns the registration, held until it is destroyed; `close` may be
  // called once, at this or a later Hold, to pick this connection as a victim.
  std::unique_ptr<Registration> Hold(std::size_t owned, const void* shared, std::size_t shared_bytes, CloseFn close,
                                     Clock::time_point now = Clock::now());

  // Returns the bytes currently pinned by registered answers, as counted above.
  std::size_t Held() const;
  // Returns the number of connections closed for the budget so far.
  std::size_t Closed() const { return closed_.load(std::memory_order_relaxed); }
  std::size_t Cap() const { return cap_; }

 private:
  struct Entry {
    std::size_t owned = 0;
    const void* owner = nullptr;
    Clock::time_point start;
    std::atomic<std::size_t> sent{0};
    bool closing = false;  // guarded by mu_
    CloseFn close;
  };
  struct OwnerCount {
    std::size_t bytes = 0;
    std::size_t refs = 0;  // registered entries
    std::size_t live = 0;  // of which not closing
  };
  using Entries = std::list<Entry>;

  void release(Entries::iterator it);
  // Marks it closing and returns the bytes that frees. REQUIRES: mu_ held.
  std::size_t markClosing(Entry& e);
  // Returns the bytes closing e would free. REQUIRES: mu_ held.
  std::size_t wouldFree(const Entry& e) const;

  const std::size_t cap_;
  mutable std::mutex mu_;
  Entries entries_;                                     // guarded by mu_
  std::unordered_map<const void*, OwnerCount> owners_;  // guarded by mu_
  std::size_t held_ = 0;                                // every registered byte; guarded by mu_
  std::size_t live_ = 0;                                // bytes of entries not closing; guarded by mu_
  std::atomic<std::size_t> closed_{0};
};

// One answer's registration; destroying it releases what it counted.
class SendBudget::Registration {
 public:
  ~Registration();
  Registration(const Registration&) = delete;
  Registration& operator=(const Registration&) = delete;
  // Records that `total` bytes of the answer have gone out so far.
  void Sent(std::size_t total) { it_->sent.store(total, std::memory_order_relaxed); }

 private:
  friend class SendBudget;
  Registration(SendBudget* budget, Entries::iterator it) : budget_(budget), it_(it) {}
  SendBudget* budget_;
  Entries::iterator it_;
};

}  // namespace davsite::platform::http
