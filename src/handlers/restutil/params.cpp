#include "handlers/restutil/params.h"

#include <charconv>

#include <fmt/core.h>

#include "handlers/restutil/error.h"
#include "platform/url.h"

namespace davsite::restutil {
namespace {

// Parses an optionally signed decimal integer that fits 64 bits.
platform::Result<std::int64_t> parseInt(std::string_view s) {
  std::string_view digits = s;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
  const bool all_digits = !digits.empty() && digits.find_first_not_of("0123456789") == std::string_view::npos;
  if (!all_digits) return std::unexpected(platform::Errorf("strconv.ParseInt: parsing \"{}\": invalid syntax", s));
  std::int64_t v = 0;
  const char* first = s.data() + (s.front() == '+' ? 1 : 0);
  auto [ptr, ec] = std::from_chars(first, s.data() + s.size(), v);
  if (ec != std::errc() || ptr != s.data() + s.size()) {
    return std::unexpected(platform::Errorf("strconv.ParseInt: parsing \"{}\": value out of range", s));
  }
  return v;
}

}  // namespace

IntResult IntParam(const platform::http::Request& r, std::string_view key) {
  const auto values = platform::url::ParseQuery(r.raw_query);
  const std::string* value = platform::url::FirstValue(values, key);
  if (value == nullptr || value->empty()) return {};
  auto parsed = parseInt(*value);
  if (!parsed) {
    return {0, WrappErr(parsed.error(), kValidation, fmt::format("failed to parse query parameter '{}': not an int", key))};
  }
  return {*parsed, nullptr};
}

}  // namespace davsite::restutil
