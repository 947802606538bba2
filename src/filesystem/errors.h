// Errors of the content source.
//
// A SourceError names the failed step (`op`), the path it concerned and the cause. When the
// server answered with an unexpected HTTP status the cause is an HttpStatusError. Callers
// recognise a missing file or folder with IsNotExist, which sees through any wrapping.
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

}  // namespace davsite::filesystem
