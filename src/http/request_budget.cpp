/*
 * Tracks the bytes that incoming requests occupy and refuses the one whose growth crosses the cap.
 * Two sums are kept under one lock: held_ covers every registered entry, live_ only those not yet
 * told to go. Release therefore subtracts from live_ only when the entry was not closing.
 */
#include "internal/request_budget.h"

#include <vector>

namespace davsite::platform::http {

RequestBudget::RequestBudget(std::size_t cap, Clock::duration slow_after) : cap_(cap), slow_after_(slow_after) {}

std::size_t RequestBudget::Held() const {
  std::lock_guard lock(mu_);
  return held_;
}

std::unique_ptr<RequestBudget::Registration> RequestBudget::Hold(CloseFn close, Clock::time_point start) {
  std::lock_guard lock(mu_);
  auto it = entries_.emplace(entries_.end());
  it->start = start;
  it->close = std::move(close);
  return std::unique_ptr<Registration>(new Registration(this, it));
}

bool RequestBudget::resize(Entries::iterator it, std::size_t bytes, Clock::time_point now) {
  std::vector<CloseFn> victims;
  bool within = true;
  {
    std::lock_guard lock(mu_);
    // Subtracting first cannot wrap, because held_ already includes the entry's old size.
    held_ = held_ - it->bytes + bytes;
    if (!it->closing) live_ = live_ - it->bytes + bytes;
    it->bytes = bytes;
    if (live_ > cap_ && !it->closing) {
      within = false;
      // The refused request frees its bytes as soon as it is answered; the slow ones make
      // room for another request of its size.
      it->closing = true;
      live_ -= it->bytes;
      // Room is made down to seven eighths of the cap. With a cap of 800 the target is 700, so
      // after refusing a request of 100, slow ones are dropped until live_ is at most 600.
      const std::size_t target = cap_ - cap_ / 8;
      for (auto& e : entries_) {
        if (live_ + it->bytes <= target) break;
        if (e.closing || !e.close || e.bytes == 0 || now - e.start < slow_after_) continue;
        e.closing = true;
        live_ -= e.bytes;
        // Moving the callback out and clearing it keeps it from being called twice.
        victims.push_back(std::move(e.close));
        e.close = nullptr;
      }
    }
  }
  if (!within) refused_.fetch_add(1, std::memory_order_relaxed);
  dropped_.fetch_add(victims.size(), std::memory_order_relaxed);
  // The callbacks run after the lock's scope has ended, so they do not hold up other threads using
  // the budget.
  for (auto& victim : victims) victim();
  return within;
}

void RequestBudget::release(Entries::iterator it) {
  std::lock_guard lock(mu_);
  held_ -= it->bytes;
  if (!it->closing) live_ -= it->bytes;
  entries_.erase(it);
}

RequestBudget::Registration::~Registration() { budget_->release(it_); }

}  // namespace davsite::platform::http
