// DeadlineQueue: the deadlines of one event loop's connections, kept without a timer per
// connection.
//
// Each timeout length has a list of its own, and a deadline is "now" plus that length, so
// each list stays in the order of its deadlines with new ones at the tail: setting, moving
// and clearing a deadline take constant time, and the loop's one timer waits for the
// earliest of the heads. An entry sits on at most one list at a time.
//
// Thread-safety: none; one event loop's thread uses a queue and its entries.
#pragma once
#ifndef DAVSITE_INTERNAL_DAVSITE_HTTP
#error "internal to davsite_http: include it from the module's own sources only"
#endif

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>

namespace davsite::platform::http {

class DeadlineQueue {
 public:
  using Clock = std::chrono::steady_clock;
  // The lists a queue has: one per timeout length its user sets deadlines of.
  static constexpr std::size_t kLists = 5;

  // A place in the queue, kept inside the object whose deadline it carries. Must be
  // cleared (or the queue gone) before it is destroyed.
  class Entry {
   public:
    Entry() = default;
    Entry(const Entry&) = delete;
    Entry& operator=(const Entry&) = delete;
    // Returns true while the entry carries a deadline.
    bool Queued() const { return list_ != kNone; }
    // Returns the deadline. REQUIRES: Queued().
    Clock::time_point At() const { return at_; }

   private:
    friend class DeadlineQueue;
    static constexpr std::uint8_t kNone = 0xff;
    Entry* prev_ = nullptr;
    Entry* next_ = nullptr;
    Clock::time_point at_{};
    std::uint8_t list_ = kNone;
  };

  DeadlineQueue() = default;
  DeadlineQueue(const DeadlineQueue&) = delete;
  DeadlineQueue& operator=(const DeadlineQueue&) = delete;

  // Gives e the deadline at on list `list` (< kLists), off the list it was on. Kept in
  // place when it already has that deadline there; an earlier deadline than the tail's is
  // placed before it.
  void Set(Entry& e, std::size_t list, Clock::time_point at);
  // Takes e off its list; nothing when it has none.
  void Clear(Entry& e);
  // Returns the earliest deadline of all, Clock::time_point::max() when there is none.
  Clock::time_point Next() const;
  // Takes off, one at a time, every entry whose deadline is at or before now and calls
  // expire(entry, list) with it; expire may set and clear deadlines of any entry.
  template <typename F>
  void Expire(Clock::time_point now, F&& expire) {
    for (std::size_t i = 0; i < kLists; ++i) {
      while (lists_[i].head != nullptr && lists_[i].head->at_ <= now) {
        Entry& e = *lists_[i].head;
        Clear(e);
        expire(e, i);
      }
    }
  }

 private:
  struct List {
    Entry* head = nullptr;
    Entry* tail = nullptr;
  };
  std::array<List, kLists> lists_;
};

}  // namespace davsite::platform::http
