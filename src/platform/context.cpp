/*
 * Builds contexts as copies that share linked lists: values_ heads a chain of immutable value
 * nodes, cancel_ a chain of cancellation states. Each With method adds a link in front and leaves
 * the context it was called on unchanged, so derived contexts see their ancestors' links but not
 * the reverse. Err, Deadline and Value answer by walking from the newest link towards the oldest.
 */
#include "platform/context.h"

#include <algorithm>

#include <fmt/core.h>

namespace davsite::platform {

const error ErrCanceled = New("context canceled");
const error ErrDeadlineExceeded = New("context deadline exceeded");

Context Context::Background() { return Context{}; }

Context Context::WithCancel() const {
  Context c = *this;
  auto state = std::make_shared<Cancellation>();
  state->parent = cancel_;
  c.cancel_ = std::move(state);
  return c;
}

Context Context::WithDeadline(std::chrono::steady_clock::time_point deadline) const {
  Context c = WithCancel();
  // Set before the context is returned, so no other thread can see the state yet and the plain
  // field needs no lock.
  c.cancel_->deadline = deadline;
  return c;
}

Context Context::WithValue(Key key, std::any value) const {
  Context c = *this;
  c.values_ = std::make_shared<const Node>(Node{key, std::move(value), values_});
  return c;
}

const std::any* Context::Value(Key key) const {
  for (const Node* n = values_.get(); n != nullptr; n = n->parent.get()) {
    if (n->key == key) return &n->value;
  }
  return nullptr;
}

void Context::Cancel() const {
  if (cancel_) cancel_->canceled.store(true, std::memory_order_release);
}

error Context::Err() const {
  const auto now = std::chrono::steady_clock::now();
  // The nearest state decides, and within one state cancellation is reported ahead of a passed
  // deadline.
  for (const Cancellation* c = cancel_.get(); c != nullptr; c = c->parent.get()) {
    if (c->canceled.load(std::memory_order_acquire)) return ErrCanceled;
    if (now >= c->deadline) return ErrDeadlineExceeded;
  }
  return nullptr;
}

std::chrono::steady_clock::time_point Context::Deadline() const {
  auto earliest = std::chrono::steady_clock::time_point::max();
  for (const Cancellation* c = cancel_.get(); c != nullptr; c = c->parent.get())
    earliest = std::min(earliest, c->deadline);
  return earliest;
}

std::string Context::String() const {
  int values = 0;
  for (const Node* n = values_.get(); n != nullptr; n = n->parent.get()) ++values;
  const char* cancel = "";
  if (cancel_)
    cancel = cancel_->deadline != std::chrono::steady_clock::time_point::max() ? ".WithDeadline()" : ".WithCancel()";
  return fmt::format("Context::Background(){}{}", cancel, values > 0 ? fmt::format(".WithValue(x{})", values) : "");
}

}  // namespace davsite::platform
