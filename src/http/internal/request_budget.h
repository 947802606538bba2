// RequestBudget: the memory that requests still being read may hold, with a cap for the
// whole process.
//
// A request whose bytes do not all arrive at once is registered here while the server
// waits for the rest, and its count follows what it holds (the read buffer and the body
// read or reserved so far). When a request's growth takes the count over the cap, that
// request is refused (the caller answers 431 or 413 and closes), and the oldest other
// requests that have been reading for at least `slow_after` are asked to close until a
// request of the refused one's size would fit under seven eighths of the cap: a client that
// trickles its bytes holds memory that newer requests need. A request that completes in time never waits long
// enough to be a victim.
//
// Thread-safety: every member may be called from any thread. Close callbacks run on the
// thread whose growth crossed the cap, after the budget's lock is released; each is called
// at most once.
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

namespace davsite::platform::http {

class RequestBudget {
 public:
  using Clock = std::chrono::steady_clock;
  // Asks the connection to close; must not block and must not call back into the budget.
  using CloseFn = std::function<void()>;

  class Registration;

  RequestBudget(std::size_t cap, Clock::duration slow_after);
  RequestBudget(const RequestBudget&) = delete;
  RequestBudget& operator=(const RequestBudget&) = delete;

  // Registers a request that began at `start` and holds nothing yet; `close` may be called
  // once to drop it. Returns the ticket that holds the registration until destroyed.
  std::unique_ptr<Registration> Hold(CloseFn close, Clock::time_point start = Clock::now());

  // Returns the bytes the registered requests hold, as last reported.
  std::size_t Held() const;
  // Returns how many requests were refused for the cap so far.
  std::size_t Refused() const { return refused_.load(std::memory_order_relaxed); }
  // Returns how many slow requests were closed for the cap so far.
  std::size_t Dropped() const { return dropped_.load(std::memory_order_relaxed); }
  std::size_t Cap() const { return cap_; }

 private:
  struct Entry {
    std::size_t bytes = 0;
    Clock::time_point start;
    bool closing = false;
    CloseFn close;
  };
  using Entries = std::list<Entry>;  // in the order of registration, the oldest first

  // Sets the bytes of it; returns false when that takes the count over the cap.
  bool resize(Entries::iterator it, std::size_t bytes, Clock::time_point now);
  void release(Entries::iterator it);

  const std::size_t cap_;
  const Clock::duration slow_after_;
  mutable std::mutex mu_;
  Entries entries_;       // guarded by mu_
  std::size_t held_ = 0;  // bytes of every entry; guarded by mu_
  std::size_t live_ = 0;  // bytes of the entries not closing; guarded by mu_
  std::atomic<std::size_t> refused_{0};
  std::atomic<std::size_t> dropped_{0};
};

// One request's registration; destroying it releases what it counted.
class RequestBudget::Registration {
 public:
  ~Registration();
  Registration(const Registration&) = delete;
  Registration& operator=(const Registration&) = delete;
  // Reports that the request now holds `bytes`. Returns false when the request is to be
  // refused: it took the count over the cap (its bytes stay counted until the registration goes).
  bool Resize(std::size_t bytes, Clock::time_point now = Clock::now()) { return budget_->resize(it_, bytes, now); }

 private:
  friend class RequestBudget;
  Registration(RequestBudget* budget, Entries::iterator it) : budget_(budget), it_(it) {}
  RequestBudget* budget_;
  Entries::iterator it_;
};

}  // namespace davsite::platform::http
