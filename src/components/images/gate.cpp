/*
 * Admits work by counting slots and bytes under one mutex. Acquire charges both and returns an
 * Admission, whose destructor gives them back through release. Waiters share one condition
 * variable and enter in ticket order.
 */
#include "internal/gate.h"

#include <algorithm>

#include "components/images/images.h"

namespace davsite::images {

Gate::Admission::~Admission() {
  if (gate_ != nullptr) gate_->release(bytes_);
}

Gate::Gate(Limits limits) : limits_(limits) {}

bool Gate::fits(std::int64_t bytes) const {
  if (inFlight_ >= limits_.slots) return false;
  // With a budget of 100 and 60 in flight, 50 must wait; 150 enters an idle gate.
  return inFlight_ == 0 || bytes_ + bytes <= limits_.budget;
}

platform::Result<Gate::Admission> Gate::Acquire(std::int64_t bytes, std::chrono::milliseconds wait) {
  std::unique_lock lock(mu_);
  if (queue_.empty() && fits(bytes)) {
    ++inFlight_;
    bytes_ += bytes;
    return Admission(this, bytes);
  }
  if (queue_.size() >= limits_.maxWaiting) return std::unexpected(ErrBusy);
  const std::uint64_t me = nextTicket_++;
  queue_.push_back(me);
  const auto until = std::chrono::steady_clock::now() + std::min(wait, limits_.maxWait);
  const bool admitted = cv_.wait_until(lock, until, [&] { return queue_.front() == me && fits(bytes); });
  // A waiter that timed out may stand behind others, so its ticket is searched for.
  queue_.erase(std::find(queue_.begin(), queue_.end(), me));
  // Whoever is now at the head may fit (it waited behind this one), so it is told either way.
  cv_.notify_all();
  if (!admitted) return std::unexpected(ErrBusy);
  ++inFlight_;
  bytes_ += bytes;
  return Admission(this, bytes);
}

void Gate::release(std::int64_t bytes) {
  {
    std::lock_guard lock(mu_);
    --inFlight_;
    bytes_ -= bytes;
  }
  // Only the head can proceed, so waking a single waiter could reach the wrong one.
  cv_.notify_all();
}

Gate::Stats Gate::Now() const {
  std::lock_guard lock(mu_);
  return {inFlight_, bytes_, queue_.size()};
}

}  // namespace davsite::images
