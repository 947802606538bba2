#include "internal/deadline_queue.h"

#include <algorithm>

namespace davsite::platform::http {

void DeadlineQueue::Set(Entry& e, std::size_t list, Clock::time_point at) {
  if (e.list_ == list && e.at_ == at) return;
  Clear(e);
  List& l = lists_[list];
  // Deadlines of one length come in order; one set a little earlier than the tail's (its
  // "now" was taken before the tail's) walks back the few entries it must pass.
  Entry* after = l.tail;
  while (after != nullptr && after->at_ > at) after = after->prev_;
  e.prev_ = after;
  e.next_ = after != nullptr ? after->next_ : l.head;
  (e.next_ != nullptr ? e.next_->prev_ : l.tail) = &e;
  (after != nullptr ? after->next_ : l.head) = &e;
  e.at_ = at;
  e.list_ = static_cast<std::uint8_t>(list);
}

void DeadlineQueue::Clear(Entry& e) {
  if (!e.Queued()) return;
  List& l = lists_[e.list_];
  (e.prev_ != nullptr ? e.prev_->next_ : l.head) = e.next_;
  (e.next_ != nullptr ? e.next_->prev_ : l.tail) = e.prev_;
  e.prev_ = e.next_ = nullptr;
  e.list_ = Entry::kNone;
}

DeadlineQueue::Clock::time_point DeadlineQueue::Next() const {
  auto next = Clock::time_point::max();
  for (const auto& l : lists_) {
    if (l.head != nullptr) next = std::min(next, l.head->at_);
  }
  return next;
}

}  // namespace davsite::platform::http
