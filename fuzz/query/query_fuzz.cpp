// libFuzzer target: query strings and the integer parameters read from them.
//
// Checks: the parsed pairs, written back with every byte outside the unreserved set
// percent-encoded, parse to the same pairs; a value that is a plain decimal integer in
// range is read by IntParam as that integer, and a failed IntParam names the key.
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "../common/fuzz_support.h"
#include "handlers/restutil/params.h"
#include "http/handler.h"
#include "platform/url.h"

namespace url = davsite::platform::url;

namespace {

void AppendEscaped(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (unsigned char c : s) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
        c == '.' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzsupport::CheckLogLines();
  const std::string_view raw(reinterpret_cast<const char*>(data), size);
  const url::Values values = url::ParseQuery(raw);

  std::string again;
  for (const auto& [k, v] : values) {
    if (!again.empty()) again.push_back('&');
    AppendEscaped(again, k);
    again.push_back('=');
    AppendEscaped(again, v);
  }
  const url::Values reparsed = url::ParseQuery(again);
  // An empty key with an empty value writes back as "=", which parses to the same pair.
  FUZZ_CHECK(reparsed == values);

  davsite::platform::http::Request r;
  r.raw_query = std::string(raw);
  for (std::string_view key : {"w", "h", "q", ""}) {
    auto n = davsite::restutil::IntParam(r, key);
    const std::string* v = url::FirstValue(values, key);
    if (v == nullptr || v->empty()) {
      FUZZ_CHECK(n.has_value() && *n == 0);
      continue;
    }
    std::int64_t expect = 0;
    const auto [end, ec] = std::from_chars(v->data(), v->data() + v->size(), expect);
    if (ec == std::errc() && end == v->data() + v->size()) {
      FUZZ_CHECK(n.has_value() && *n == expect);
    }
    if (!n) FUZZ_CHECK(n.error()->Error().find(std::string(key)) != std::string::npos);
  }
  return 0;
}
