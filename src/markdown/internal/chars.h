// Byte classes, UTF-8 helpers and Unicode letter/number tests shared by the parsers.
#pragma once
#ifndef DAVSITE_INTERNAL_DAVSITE_MARKDOWN
#error "internal to davsite_markdown: include it from the module's own sources only"
#endif

#include <cstdint>
#include <string>
#include <string_view>

namespace davsite::markdown::internal {

inline bool isSpace(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}
inline bool isPunct(unsigned char c) {
  return (c >= '!' && c <= '/') || (c >= ':' && c <= '@') || (c >= '[' && c <= '`') || (c >= '{' && c <= '~');
}
inline bool isAlnum(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
inline bool isLetter(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
inline bool isDigit(unsigned char c) { return c >= '0' && c <= '9'; }
inline unsigned char toLowerAscii(unsigned char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + 32) : c;
}

// Decodes one code point at s[i], advancing i; invalid sequences yield U+FFFD and advance
// by one byte.
char32_t decodeUtf8(std::string_view s, size_t& i);
void appendUtf8(std::string& out, char32_t cp);

// Unicode letter (L*) or number (N*).
bool isUnicodeAlnum(char32_t cp);
// Simple lower-case mapping; other code points map to themselves.
char32_t toLowerUnicode(char32_t cp);

// Lower-cases UTF-8 text code point by code point (invalid bytes become U+FFFD).
std::string lowerUtf8(std::string_view s);

// The key under which a link reference label is looked up: white space trimmed, inner runs
// of it made one space, case-folded (lower case, the sharp s as "ss").
std::string referenceKey(std::string_view label);

}  // namespace davsite::markdown::internal
