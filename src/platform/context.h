// Request context: an immutable chain of values plus a shared cancellation state.
//
// A Context is a cheap value (one shared pointer). WithValue returns a new context that
// holds one more value and shares the parent's cancellation. Keys are addresses of objects
// private to the package that owns the value, so no other package can read or overwrite it
// except through that package's accessors.
//
// Thread-safety: a Context may be copied and read from many threads; Cancel may be called
// from any thread.
#pragma once

#include <any>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>

#include "platform/errors.h"

namespace davsite::platform {

// The error a cancelled context reports.
extern const error ErrCanceled;
// The error a context past its deadline reports.
extern const error ErrDeadlineExceeded;

class Context {
 public:
  using Key = const void*;

  // Returns an empty context that is never cancelled.
  static Context Background();

  // Returns a context with a new cancellation state; call Cancel() on it to cancel it and
  // every context derived from it.
  Context WithCancel() const;
  // Returns a context that also reports ErrDeadlineExceeded once `deadline` has passed.
  Context WithDeadline(std::chrono::steady_clock::time_point deadline) const;

  // Returns a context holding `value` under `key`, shadowing an earlier value of that key.
  Context WithValue(Key key, std::any value) const;
  // Returns the value stored under key, or nullptr when there is none.
  const std::any* Value(Key key) const;

  // Cancels this context's cancellation state (no-op for Background()).
  void Cancel() const;
  // Returns nullptr while the context is live, else ErrCanceled or ErrDeadlineExceeded.
  error Err() const;
  // Returns the earliest deadline along the chain; time_point::max() when there is none.
  std::chrono::steady_clock::time_point Deadline() const;

  // A short textual description, for log records: how the context was made, in the terms
  // of this class ("Context::Background().WithDeadline().WithValue(x2)"); the last
  // cancellation step and the number of values.
  std::string String() const;

 private:
  struct Cancellation {
    std::atomic<bool> canceled{false};
    std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
    std::shared_ptr<const Cancellation> parent;
  };
  struct Node {
    Key key;
    std::any value;
    std::shared_ptr<const Node> parent;
  };
  std::shared_ptr<const Node> values_;
  std::shared_ptr<Cancellation> cancel_;
};

}  // namespace davsite::platform
