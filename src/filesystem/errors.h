// Errors of the content source.
//
// A SourceError names the failed step (`op`), the path it concerned and the cause. When the
// server answered with an unexpected HTTP status the cause is an HttpStatusError. Callers
// recognise a missing file or folder with IsNotExist, which sees through any wrapping. A
// failed transfer is a TransportError; a call that was never sent (circuit open, no slot,
// deadline passed) is recognised with IsUnavailable.
//
// Thread-safety: error values are immutable and may be shared freely.
#pragma once

#include <string>

#include "platform/errors.h"

namespace davsite::filesystem {

// An HTTP status the source did not expect. Its text is the decimal code.
class HttpStatusError : public platform::ErrorValue {
 public:
  explicit HttpStatusError(int status) : status_(status) {}
  std::string Error() const override { return std::to_string(status_); }
  platform::error Unwrap() const override { return nullptr; }
  int status() const { return status_; }

 private:
  int status_;
};

// A transfer with the source that did not complete: no connection, a timeout, or an answer
// cut short. Its text is the failed request and the transport's reason. timed_out() tells a
// timeout apart; by_deadline() tells that the time allowed was cut short by the request's
// deadline rather than by the client's own bound, so the source itself may be healthy.
class TransportError : public platform::ErrorValue {
 public:
  TransportError(std::string text, bool timed_out, bool by_deadline)
      : text_(std::move(text)), timed_out_(timed_out), by_deadline_(by_deadline) {}
  std::string Error() const override { return text_; }
  platform::error Unwrap() const override { return nullptr; }
  bool timed_out() const { return timed_out_; }
  bool by_deadline() const { return by_deadline_; }

 private:
  std::string text_;
  bool timed_out_;
  bool by_deadline_;
};

// A failed step of the source. Its text is "<op> <path>: <cause text>".
class SourceError : public platform::ErrorValue {
 public:
  SourceError(std::string op, std::string path, platform::error cause)
      : op_(std::move(op)), path_(std::move(path)), cause_(std::move(cause)) {}
  std::string Error() const override { return op_ + " " + path_ + ": " + platform::Text(cause_); }
  platform::error Unwrap() const override { return cause_; }
  const std::string& op() const { return op_; }
  const std::string& path() const { return path_; }
  const platform::error& cause() const { return cause_; }

 private:
  std::string op_;
  std::string path_;
  platform::error cause_;
};

// Returns a new HttpStatusError.
platform::error NewHttpStatusError(int status);
// Returns a new SourceError.
platform::error NewSourceError(std::string op, std::string path, platform::error cause);

// Returns true iff err, or an error it wraps, is a SourceError whose cause is an
// HttpStatusError with status 404.
bool IsNotExist(const platform::error& err);

// The source was not asked because the guard in front of it refused the call (see guard.h),
// or because the request's deadline had already passed.
extern const platform::error ErrCircuitOpen;     // "webdav: circuit open"
extern const platform::error ErrTooManyWaiting;  // "webdav: too many requests waiting"
// Returns true iff err, or an error it wraps, is ErrCircuitOpen, ErrTooManyWaiting or
// platform::ErrDeadlineExceeded: the call says nothing about the entry it concerned.
bool IsUnavailable(const platform::error& err);

}  // namespace davsite::filesystem
