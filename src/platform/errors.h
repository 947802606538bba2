// platform: what a standard library would give every module; here, errors as values.
//
// Errors as values.
//
// An `error` is a cheap shared handle to an immutable error: a text and, optionally, the
// error it wraps. An operation that can fail returns `Result<T>`, or `Status` when it
// yields nothing on success; the error inside is never nullptr. Errors are compared by
// identity, so a package
// declares its sentinels once (`inline const error ErrNotFound = New("not found");`) and
// callers test for them with `Is`, which follows the chain of wrapped causes. Typed errors
// derive from `ErrorValue` and are found along the chain with `As<T>`.
//
// Thread-safety: error values are immutable after construction and may be shared freely.
#pragma once

#include <exception>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/core.h>

namespace davsite::platform {

class ErrorValue;
using error = std::shared_ptr<const ErrorValue>;

// The base of every error. Subclasses override Error() and Unwrap() as they need.
class ErrorValue {
 public:
  ErrorValue() = default;
  explicit ErrorValue(std::string text, error cause = nullptr) : text_(std::move(text)), cause_(std::move(cause)) {}
  virtual ~ErrorValue() = default;

  // Returns the full text of the error, as a user or a log should see it.
  virtual std::string Error() const { return text_; }
  // Returns the wrapped cause, or nullptr.
  virtual error Unwrap() const { return cause_; }

 private:
  std::string text_;
  error cause_;
};

// Result of an operation that yields a T or fails with an error.
template <typename T>
using Result = std::expected<T, error>;

// Result of an operation that yields nothing but can fail.
using Status = Result<void>;

// The successful Status.
inline Status Ok() { return {}; }

// The failed outcome carrying err, for a Result of any type. REQUIRES: err != nullptr.
inline std::unexpected<error> Fail(error err) { return std::unexpected<error>(std::move(err)); }

// Returns the error r failed with, or nullptr when it succeeded.
template <typename T>
error ErrorOf(const Result<T>& r) {
  return r.has_value() ? nullptr : r.error();
}

// Returns the text of the exception e holds (its what()), or "unknown exception". Never
// throws: meant for the places that catch everything so that nothing ends the process.
std::string ExceptionText(std::exception_ptr e) noexcept;

// Returns a new error with the given text and no cause.
error New(std::string text);

// Returns the text of err, or "<nil>" for no error.
std::string Text(const error& err);

// Builds an error from a fmt-style format in which the placeholder "{w}" marks where the
// cause's text goes; the cause stays reachable through Unwrap. Example:
//   Wrap("could not get path: {w}", cause)  ->  "could not get path: " + cause text.
error Wrap(std::string_view format_with_w, const error& cause);

// Returns an error whose text is formatted by fmt and which wraps no cause.
template <typename... Args>
error Errorf(fmt::format_string<Args...> format, Args&&... args) {
  return New(fmt::format(format, std::forward<Args>(args)...));
}

// Returns true iff target is err or any error in err's chain of causes.
bool Is(const error& err, const error& target);

// Returns the first error in err's chain (err included) that is a T, or nullptr.
template <typename T>
std::shared_ptr<const T> As(const error& err) {
  for (error e = err; e; e = e->Unwrap()) {
    if (auto typed = std::dynamic_pointer_cast<const T>(e)) return typed;
  }
  return nullptr;
}

}  // namespace davsite::platform
