/*
 * Reads integer query parameters by taking a key's first value and parsing it, with parse failures
 * wrapped as VALIDATION errors, which SendErr answers with 400.
 */
#include "handlers/restutil/params.h"

#include <fmt/core.h>

#include "handlers/restutil/error.h"
#include "platform/strings.h"
#include "platform/url.h"

namespace davsite::restutil {

platform::Result<std::int64_t> IntParam(const platform::http::Request& r, std::string_view key) {
  return IntParam(platform::url::ParseQuery(r.raw_query), key);
}

platform::Result<std::int64_t> IntParam(const platform::url::Values& values, std::string_view key) {
  const std::string* value = platform::url::FirstValue(values, key);
  // Callers cannot tell a missing parameter from an explicit 0: both give 0.
  if (value == nullptr || value->empty()) return 0;
  auto parsed = platform::ParseInt64(*value);
  if (!parsed) {
    return std::unexpected(
        WrappErr(parsed.error(), kValidation, fmt::format("failed to parse query parameter '{}': not an int", key)));
  }
  return *parsed;
}

}  // namespace davsite::restutil
