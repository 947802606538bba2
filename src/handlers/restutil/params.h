// Integer query parameters.
//
// Thread-safety: pure functions; safe to call from any number of threads at once.
#pragma once

#include <cstdint>
#include <string_view>

#include "http/handler.h"
#include "platform/errors.h"
#include "platform/url.h"

namespace davsite::restutil {

// Reads the first value of the query parameter key as a signed 64-bit decimal integer.
// Absent or empty: 0 and no error. Malformed: a VALIDATION error with the message
// "failed to parse query parameter '<key>': not an int".
platform::Result<std::int64_t> IntParam(const platform::http::Request& r, std::string_view key);
// The same over a query parsed once, for handlers that read several parameters.
platform::Result<std::int64_t> IntParam(const platform::url::Values& values, std::string_view key);

}  // namespace davsite::restutil
