/*
 * Decodes and encodes UTF-8 and builds on that a letter-or-number test, lower-casing and the
 * normalised form of a reference label. A label passes through referenceKey into lowerUtf8, which
 * decodes each non-ASCII character, maps it and encodes it again. The property lookups are binary
 * searches, so the included tables must stay sorted by code point.
 */
#include "internal/chars.h"

#include <algorithm>

namespace davsite::markdown::internal {
namespace {

struct CodeRange {
  char32_t first;
  char32_t last;
};
struct CodeMap {
  char32_t from;
  char32_t to;
};

#include "markdown/unicode_table.inc"

}  // namespace

// Needs i < s.size(). Success moves i past the whole sequence; malformed input gives 0xFFFD and
// moves i by one byte only, so the next call looks again at the bytes after it and a loop still
// ends.
char32_t decodeUtf8(std::string_view s, size_t& i) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) {
    ++i;
    return c;
  }
  int len = 0;
  char32_t cp = 0;
  char32_t min = 0;
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2, cp = c & 0x1F, min = 0x80;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3, cp = c & 0x0F, min = 0x800;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4, cp = c & 0x07, min = 0x10000;
  } else {
    ++i;
    return 0xFFFD;
  }
  if (i + len > s.size()) {
    ++i;
    return 0xFFFD;
  }
  for (int k = 1; k < len; ++k) {
    unsigned char d = static_cast<unsigned char>(s[i + k]);
    if ((d & 0xC0) != 0x80) {
      ++i;
      return 0xFFFD;
    }
    cp = (cp << 6) | (d & 0x3F);
  }
  // min catches overlong forms: E0 80 80 yields 0, below 0x800. Surrogates and values above
  // 0x10FFFF are refused too.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++i;
    return 0xFFFD;
  }
  i += len;
  return cp;
}

// Does no range check, so cp must be at most 0x10FFFF. For 0x20AC the three-byte branch writes E2
// 82 AC.
void appendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

bool isUnicodeAlnum(char32_t cp) {
  if (cp < 0x80) return isAlnum(static_cast<unsigned char>(cp));
  auto it = std::upper_bound(std::begin(kLetterOrNumber), std::end(kLetterOrNumber), cp,
                             [](char32_t v, const CodeRange& r) { return v < r.first; });
  // upper_bound gives the first range starting after cp, so only the one before it can hold cp; at
  // the beginning there is none.
  if (it == std::begin(kLetterOrNumber)) return false;
  --it;
  return cp <= it->last;
}

char32_t toLowerUnicode(char32_t cp) {
  if (cp < 0x80) return toLowerAscii(static_cast<unsigned char>(cp));
  auto it = std::lower_bound(std::begin(kLowerCase), std::end(kLowerCase), cp,
                             [](const CodeMap& m, char32_t v) { return m.from < v; });
  if (it != std::end(kLowerCase) && it->from == cp) return it->to;
  return cp;
}

std::string lowerUtf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      out.push_back(static_cast<char>(toLowerAscii(c)));
      ++i;
      continue;
    }
    appendUtf8(out, toLowerUnicode(decodeUtf8(s, i)));
  }
  return out;
}

std::string referenceKey(std::string_view label) {
  std::string collapsed;
  collapsed.reserve(label.size());
  bool space = false;
  for (char c : label) {
    if (c == ' ' || c == '\t' || c == '\n') {
      // A gap is only noted here and written before the next kept character, so leading and
      // trailing white space vanish: "  Foo \n Bar " becomes "foo bar".
      space = !collapsed.empty();
      continue;
    }
    if (space) collapsed.push_back(' ');
    space = false;
    collapsed.push_back(c);
  }
  // Case folding: lower case, and the sharp s (either case) as "ss".
  std::string folded = lowerUtf8(collapsed);
  for (size_t p; (p = folded.find("\xC3\x9F")) != std::string::npos;) folded.replace(p, 2, "ss");
  return folded;
}

}  // namespace davsite::markdown::internal
