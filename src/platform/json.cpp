/*
 * Writes text as a quoted JSON string in one pass: ASCII is escaped or copied bytewise, other
 * characters are decoded first so that malformed input is replaced.
 */
#include "platform/json.h"

#include <fmt/core.h>

#include "platform/strings.h"

namespace davsite::platform::json {
void AppendString(std::string& out, std::string_view s) {
  out.push_back('"');
  for (size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '<':
        case '>':
        case '&': out += fmt::format("\\u{:04x}", c); break;
        default:
          if (c < 0x20) out += fmt::format("\\u{:04x}", c);
          else out.push_back(static_cast<char>(c));
      }
      ++i;
      continue;
    }
    const auto [cp, len] = DecodeRune(s, i);
    // Skipping just one byte resumes decoding at the next, so one bad sequence may yield several
    // replacements.
    if (cp < 0) {
      out += "\\ufffd";
      ++i;
      continue;
    }
    // Legal in JSON strings, but line terminators in older JavaScript string literals.
    if (cp == 0x2028 || cp == 0x2029) {
      out += cp == 0x2028 ? "\\u2028" : "\\u2029";
    } else {
      out.append(s.substr(i, len));
    }
    i += len;
  }
  out.push_back('"');
}

std::string Quote(std::string_view s) {
  std::string out;
  AppendString(out, s);
  return out;
}

}  // namespace davsite::platform::json
