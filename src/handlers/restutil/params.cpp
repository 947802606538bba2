#include "handlers/restutil/params.h"

#include <fmt/core.h>

#include "handlers/restutil/error.h"
#include "platform/strings.h"
#include "platform/url.h"

namespace davsite::restutil {
namespace {

// Parses an optionally signed decimal integer that fits 64 bits.
platform::Result<std::int64_t> parseInt(std::string_view s) {
  const auto v = platform::ParseInt64(s);
  if (v) return *v;
  if (v.error() == std::errc::invalid_argument) {
    return std::unexpected(platform::Errorf("strconv.ParseInt: parsing \"{}\": invalid syntax", s));
  }
  return std::unexpected(platform::Errorf("strconv.ParseInt: parsing \"{}\": value out of range", s));
}

}  // namespace

IntResult IntParam(const platform::http::Request& r, std::string_view key) {
  return IntParam(platform::url::ParseQuery(r.raw_query), key);
}

IntResult IntParam(const platform::url::Values& values, std::string_view key) {
  const std::string* value = platform::url::FirstValue(values, key);
  if (value == nullptr || value->empty()) return {};
  auto parsed = parseInt(*value);
  if (!parsed) {
    return {0, WrappErr(parsed.error(), kValidation, fmt::format("failed to parse query parameter '{}': not an int", key))};
  }
  return {*parsed, nullptr};
}

}  // namespace davsite::restutil
