// Integer query parameters.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/errors.h"
#include "platform/http/handler.h"
#include "platform/url.h"

namespace davsite::restutil {

struct IntResult {
  std::int64_t val = 0;
  platform::error err;
};

// Reads the first value of the query parameter key as a signed 64-bit decimal integer.
// Absent or empty: 0 and no error. Malformed: a VALIDATION error with the message
// "failed to parse query parameter '<key>': not an int".
IntResult IntParam(const platform::http::Request& r, std::string_view key);
// The same over a query parsed once, for handlers that read several parameters.
IntResult IntParam(const platform::url::Values& values, std::string_view key);

}  // namespace davsite::restutil
