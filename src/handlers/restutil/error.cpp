/*
 * WrappErr gives a cause its type and message, and SendErr turns the typed error it finds into a
 * status and a JSON body.
 */
#include "handlers/restutil/error.h"

#include "platform/json.h"
#include "platform/log.h"

namespace davsite::restutil {

std::string HttpError::Error() const { return err_ ? Message + ": " + err_->Error() : Message; }

int HttpError::StatusCode() const {
  if (Type == kNotFound) return 404;
  if (Type == kValidation) return 400;
  return 500;
}

platform::error WrappErr(platform::error err, ErrorType errorType, std::string message) {
  return std::make_shared<const HttpError>(std::move(errorType), std::move(message), std::move(err));
}

void SendErr(platform::http::ResponseWriter& w, const platform::error& err) {
  auto found = platform::As<HttpError>(err);
  if (!found) {
    // Only an untyped error is logged here. Its text stays in the log, as the client gets an empty
    // message.
    platform::log::Error("internal server error", {{"err", err}});
    found = std::make_shared<const HttpError>(kServerError, "", nullptr);
  }
  w.Headers().Set("Content-Type", "application/json");
  w.WriteHeader(found->StatusCode());
  std::string body = "{\"type\":";
  // The literals put no quotes around the values, so AppendString has to supply them.
  platform::json::AppendString(body, found->Type);
  body += ",\"message\":";
  platform::json::AppendString(body, found->Message);
  body += "}\n";
  // The status is already set by now, so a failed write can only be logged.
  if (platform::Status sent = w.Write(body); !sent) {
    platform::log::Error("could not send error", {{"err", sent.error()}});
  }
}

}  // namespace davsite::restutil
