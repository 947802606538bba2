// The deadline of the work a thread does for one request.
//
// The content store and the Valkey client sit below interfaces that carry no context, yet
// every wait they do must end by the request's deadline. The server opens a DeadlineScope
// on the thread that runs a request's handler; code below asks TimeLeft() how long it may
// still wait. Threads that help a request (the task pool) carry the caller's deadline over
// with a scope of their own. Work outside any scope (start-up, the refresh cycle) has no
// deadline, and TimeLeft() returns the cap it is given.
//
// Thread-safety: the current deadline is per thread; scopes nest and restore on exit.
#pragma once

#include <chrono>

#include "platform/context.h"

namespace davsite::platform {

using Clock = std::chrono::steady_clock;

// Sets the current thread's deadline for the life of the scope. A scope never extends a
// deadline: the later of the two is ignored.
class DeadlineScope {
 public:
  explicit DeadlineScope(Clock::time_point deadline);
  explicit DeadlineScope(const Context& ctx) : DeadlineScope(ctx.Deadline()) {}
  ~DeadlineScope();
  DeadlineScope(const DeadlineScope&) = delete;
  DeadlineScope& operator=(const DeadlineScope&) = delete;

 private:
  Clock::time_point saved_;
};

// Returns the current thread's deadline; time_point::max() when there is none.
Clock::time_point CurrentDeadline();

// Returns the time left before the current deadline, at most `cap`; zero once it passed.
std::chrono::milliseconds TimeLeft(std::chrono::milliseconds cap);

// Returns true once the current thread's deadline has passed.
bool DeadlinePassed();

}  // namespace davsite::platform
