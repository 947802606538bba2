/*
 * Keeps the deadline in a thread-local variable that a DeadlineScope can only lower and its
 * destructor puts back, so nested scopes must end in reverse order of creation.
 */
#include "platform/deadline.h"

#include <algorithm>

namespace davsite::platform {
namespace {
thread_local Clock::time_point current = Clock::time_point::max();
}  // namespace

DeadlineScope::DeadlineScope(Clock::time_point deadline) : saved_(current) { current = std::min(current, deadline); }

DeadlineScope::~DeadlineScope() { current = saved_; }

Clock::time_point CurrentDeadline() { return current; }

std::chrono::milliseconds TimeLeft(std::chrono::milliseconds cap) {
  if (current == Clock::time_point::max()) return cap;
  const auto now = Clock::now();
  if (now >= current) return std::chrono::milliseconds(0);
  // Rounds up, so 0.3 ms left counts as 1 ms and not as a passed deadline.
  return std::min(cap, std::chrono::ceil<std::chrono::milliseconds>(current - now));
}

bool DeadlinePassed() { return current != Clock::time_point::max() && Clock::now() >= current; }

}  // namespace davsite::platform
