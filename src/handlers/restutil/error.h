// restutil: the utilities the REST handlers share, typed HTTP errors and query parameters.
//
// Typed HTTP errors and the JSON error answer.
//
// A handler that fails builds an Error whose ErrorType decides the status; SendErr finds
// the first Error along any error's chain of causes and answers with
// {"type":...,"message":...}. Errors of other kinds become an anonymous 500.
//
// Thread-safety: Error values are immutable; SendErr works on one response.
#pragma once

#include <memory>
#include <string>

#include "http/handler.h"
#include "platform/errors.h"

namespace davsite::restutil {

using ErrorType = std::string;

inline const ErrorType kNotFound = "NOT_FOUND";
inline const ErrorType kValidation = "VALIDATION";
inline const ErrorType kServerError = "SERVER_ERROR";

class HttpError : public platform::ErrorValue {
 public:
  HttpError(ErrorType type, std::string message, platform::error cause)
      : Type(std::move(type)), Message(std::move(message)), err_(std::move(cause)) {}

  // "message: cause text"; the message alone without a cause.
  std::string Error() const override;
  platform::error Unwrap() const override { return err_; }
  // Returns 404 for NOT_FOUND, 400 for VALIDATION and 500 for anything else.
  int StatusCode() const;

  const ErrorType Type;
  const std::string Message;

 private:
  platform::error err_;
};

// The typed error is called Error where the language allows; C++ cannot have a class named
// like its own Error() method, so the class is HttpError and Error is its alias.
using Error = HttpError;

// Returns a new Error of errorType with message, wrapping err.
platform::error WrappErr(platform::error err, ErrorType errorType, std::string message);

// Writes the JSON error answer for err to w.
void SendErr(platform::http::ResponseWriter& w, const platform::error& err);

}  // namespace davsite::restutil
