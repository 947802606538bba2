// Small text helpers.
#pragma once

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/core.h>

#include "platform/errors.h"

namespace davsite::platform {

// Returns true iff a and b are equal ignoring ASCII letter case.
constexpr bool EqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Returns s without the spaces and tabs at its start and end (HTTP's optional white space
// around a field value or a list element).
constexpr std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Splits s at every sep, keeping empty parts ("a." gives {"a", ""}, "" gives {""}).
inline std::vector<std::string_view> Split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  for (;;) {
    const std::size_t pos = s.find(sep);
    parts.push_back(s.substr(0, pos));
    if (pos == std::string_view::npos) return parts;
    s.remove_prefix(pos + 1);
  }
}

// The text is not a number of the form asked for.
inline const error ErrSyntax = New("invalid syntax");
// The number does not fit the type asked for.
inline const error ErrRange = New("value out of range");

// Parses s as a decimal integer with an optional sign and nothing else (no spaces; leading
// zeros allowed) that fits 64 bits. Fails with an error around ErrSyntax or ErrRange:
// `ParseInt64: parsing "<s>": invalid syntax`.
inline Result<std::int64_t> ParseInt64(std::string_view s) {
  const auto fail = [s](const error& why) {
    return std::unexpected(
        std::make_shared<const ErrorValue>(fmt::format("ParseInt64: parsing \"{}\": {}", s, Text(why)), why));
  };
  std::string_view digits = s;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) return fail(ErrSyntax);
  std::int64_t v = 0;
  const char* first = s.data() + (s.front() == '+' ? 1 : 0);
  const auto [ptr, ec] = std::from_chars(first, s.data() + s.size(), v);
  if (ec != std::errc() || ptr != s.data() + s.size()) return fail(ErrRange);
  return v;
}

// Decodes the UTF-8 sequence at s[i] (i < s.size()): returns its code point and length,
// or -1 and 1 for a byte that does not start a valid sequence (overlong forms, surrogates
// and code points above U+10FFFF are invalid).
constexpr std::pair<std::int32_t, std::size_t> DecodeRune(std::string_view s, std::size_t i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) return {b0, 1};
  std::size_t len = 0;
  std::int32_t cp = 0;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    cp = b0 & 0x0F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    cp = b0 & 0x07;
  } else {
    return {-1, 1};
  }
  if (i + len > s.size()) return {-1, 1};
  for (std::size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return {-1, 1};
    cp = (cp << 6) | (b & 0x3F);
  }
  if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF)) {
    return {-1, 1};
  }
  return {cp, len};
}

}  // namespace davsite::platform
