/*
 * Keeps count of queued answers and picks connections to close when a new one goes over the cap.
 * held_ falls only when a registration is destroyed, whereas live_ falls as soon as an entry is
 * marked closing, so one overrun does not keep claiming victims while earlier ones are still
 * shutting down. Each shared owner has matching counts, refs for all holders and live for those
 * not closing.
 */
#include "internal/send_budget.h"

#include <algorithm>
#include <vector>

namespace davsite::platform::http {

SendBudget::SendBudget(std::size_t cap) : cap_(cap) {}

std::size_t SendBudget::Held() const {
  std::lock_guard lock(mu_);
  return held_;
}

std::size_t SendBudget::wouldFree(const Entry& e) const {
  std::size_t bytes = e.owned;
  if (e.owner != nullptr) {
    const OwnerCount& o = owners_.at(e.owner);
    // Only the last live holder frees the shared body. With 10 owned bytes and a shared body of
    // 100, it frees 110, but just 10 while another live holder remains.
    if (o.live == 1) bytes += o.bytes;
  }
  return bytes;
}

std::size_t SendBudget::markClosing(Entry& e) {
  // Must be computed before the owner's live count drops, or the last holder would no longer be
  // recognised.
  const std::size_t freed = wouldFree(e);
  e.closing = true;
  if (e.owner != nullptr) --owners_.at(e.owner).live;
  live_ -= freed;
  return freed;
}

std::unique_ptr<SendBudget::Registration> SendBudget::Hold(std::size_t owned, const void* shared,
                                                           std::size_t shared_bytes, CloseFn close,
                                                           Clock::time_point now) {
  std::vector<CloseFn> victims;
  std::unique_ptr<Registration> registration;
  {
    std::lock_guard lock(mu_);
    auto it = entries_.emplace(entries_.end());
    it->owned = owned;
    it->owner = shared;
    it->start = now;
    it->close = std::move(close);
    held_ += owned;
    live_ += owned;
    if (shared != nullptr) {
      OwnerCount& o = owners_[shared];
      if (o.refs == 0) {
        o.bytes = shared_bytes;
        held_ += shared_bytes;
      }
      // Also true when earlier holders exist but are all closing: the body left live_ with the
      // last of them and must be added again, though held_ still includes it.
      if (o.live == 0) live_ += o.bytes;
      ++o.refs;
      ++o.live;
    }
    registration.reset(new Registration(this, it));

    if (live_ > cap_) {
      // Slowest first: bytes sent per second since the answer began.
      struct Candidate {
        double rate;
        Entry* entry;
      };
      std::vector<Candidate> candidates;
      for (auto& e : entries_) {
        if (&e == &*it || e.closing || !e.close) continue;
        // The floor avoids dividing by zero for an answer registered at this same instant.
        const double secs = std::max(1e-6, std::chrono::duration<double>(now - e.start).count());
        candidates.push_back({static_cast<double>(e.sent.load(std::memory_order_relaxed)) / secs, &e});
      }
      std::sort(candidates.begin(), candidates.end(),
                [](const Candidate& a, const Candidate& b) { return a.rate < b.rate; });
      for (const Candidate& c : candidates) {
        if (live_ <= cap_) break;
        // Asked afresh for each candidate, since marking one holder can make the next the last
        // one.
        if (wouldFree(*c.entry) == 0) continue;
        markClosing(*c.entry);
        victims.push_back(std::move(c.entry->close));
        c.entry->close = nullptr;
      }
    }
  }
  closed_.fetch_add(victims.size(), std::memory_order_relaxed);
  for (auto& victim : victims) victim();
  return registration;
}

void SendBudget::release(Entries::iterator it) {
  std::lock_guard lock(mu_);
  // Runs before the live count is lowered, for the same reason as in markClosing. A closing entry
  // has already left live_.
  if (!it->closing) live_ -= wouldFree(*it);
  held_ -= it->owned;
  if (it->owner != nullptr) {
    auto o = owners_.find(it->owner);
    if (!it->closing) --o->second.live;
    if (--o->second.refs == 0) {
      held_ -= o->second.bytes;
      owners_.erase(o);
    }
  }
  // Erasing comes last because the steps above read the entry; a list keeps the other
  // registrations' iterators valid.
  entries_.erase(it);
}

SendBudget::Registration::~Registration() { budget_->release(it_); }

}  // namespace davsite::platform::http
