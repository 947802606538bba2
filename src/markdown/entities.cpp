/*
 * Turns HTML character references into UTF-8 text, in a strict and a lenient way. decodeEntity
 * reads one reference at the start of its input, insists on the closing ';' and returns 0 without
 * touching out when it fails. unescapeEntities converts a whole string, also takes some references
 * without ';' and leaves what it can't resolve as it stands. Both share parseNumeric for numbers
 * and findEntity for names.
 */
#include "internal/entities.h"

#include <algorithm>
#include <iterator>

#include "internal/chars.h"

namespace davsite::markdown::internal {
namespace {

struct EntityRow {
  const char* name;
  const char* value;
  int value_len;
  bool legacy;     // valid without the closing ';'
  bool semicolon;  // valid with the closing ';'
};

#include "markdown/entity_table.inc"

// Binary search: the included table must be sorted by name in byte order, or existing names are
// missed. Case matters.
const EntityRow* findEntity(std::string_view name) {
  auto it = std::lower_bound(std::begin(kEntities), std::end(kEntities), name,
                             [](const EntityRow& r, std::string_view n) { return r.name < n; });
  if (it != std::end(kEntities) && std::string_view(it->name) == name) return it;
  return nullptr;
}

// Windows-1252 meanings of the C1 range, as HTML gives numeric references there.
constexpr char32_t kC1[32] = {0x20AC, 0x81,   0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
                              0x2039, 0x0152, 0x8D,   0x017D, 0x8F,   0x90,   0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
                              0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x9D,   0x017E, 0x0178};

// Maps 0, surrogates and out-of-range values to 0xFFFD, so appendUtf8 gets only values it can
// encode. 150 (0x96) picks kC1[22], which is 0x2013.
char32_t numericValue(char32_t v, bool overflow) {
  if (overflow || v == 0 || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return 0xFFFD;
  if (v >= 0x80 && v <= 0x9F) return kC1[v - 0x80];
  return v;
}

// Parses "&#123" or "&#x7B" at s; returns the length consumed (without ';') or 0.
size_t parseNumeric(std::string_view s, char32_t& value) {
  size_t i = 2;
  bool hex = false;
  if (i < s.size() && (s[i] == 'x' || s[i] == 'X')) {
    hex = true;
    ++i;
  }
  size_t start = i;
  uint64_t v = 0;
  bool overflow = false;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    int d;
    if (isDigit(c)) {
      d = c - '0';
    } else if (hex && c >= 'a' && c <= 'f') {
      d = c - 'a' + 10;
    } else if (hex && c >= 'A' && c <= 'F') {
      d = c - 'A' + 10;
    } else {
      break;
    }
    v = v * (hex ? 16 : 10) + d;
    // Pinning v just above the limit keeps a long digit string from wrapping the 64-bit value back
    // into range; overflow stays set.
    if (v > 0x10FFFF) overflow = true, v = 0x110000;
    ++i;
  }
  if (i == start) return 0;
  value = numericValue(static_cast<char32_t>(v), overflow);
  return i;
}

}  // namespace

size_t decodeEntity(std::string_view s, std::string& out) {
  if (s.size() < 3 || s[0] != '&') return 0;
  if (s[1] == '#') {
    char32_t v = 0;
    size_t n = parseNumeric(s, v);
    if (n == 0 || n >= s.size() || s[n] != ';') return 0;
    // At most seven decimal or six hexadecimal digits.
    const bool hex = s[2] == 'x' || s[2] == 'X';
    // n also counts the "&#" or "&#x": "&#x7B;" has n = 5, so two digits. Leading zeros count
    // towards the limit.
    if (n - (hex ? 3 : 2) > (hex ? 6u : 7u)) return 0;
    appendUtf8(out, v);
    return n + 1;
  }
  size_t i = 1;
  while (i < s.size() && i < 40 && isAlnum(static_cast<unsigned char>(s[i]))) ++i;
  // The loop stops at index 40, so a name of more than 39 characters finds no ';' here and is
  // refused.
  if (i == 1 || i >= s.size() || s[i] != ';') return 0;
  const EntityRow* row = findEntity(s.substr(1, i - 1));
  if (!row || !row->semicolon) return 0;
  out.append(row->value, row->value_len);
  return i + 1;
}

std::string unescapeEntities(std::string_view s) {
  if (s.find('&') == std::string_view::npos) return std::string(s);
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    size_t amp = s.find('&', i);
    if (amp == std::string_view::npos) {
      out.append(s.substr(i));
      break;
    }
    out.append(s.substr(i, amp - i));
    std::string_view rest = s.substr(amp);
    if (rest.size() >= 2 && rest[1] == '#') {
      char32_t v = 0;
      size_t n = parseNumeric(rest, v);
      if (n > 0) {
        appendUtf8(out, v);
        // The ';' is skipped if present but not required; unlike in decodeEntity, the number of
        // digits is not limited either.
        i = amp + n + (n < rest.size() && rest[n] == ';' ? 1 : 0);
        continue;
      }
      out.push_back('&');
      i = amp + 1;
      continue;
    }
    size_t j = 1;
    while (j < rest.size() && isAlnum(static_cast<unsigned char>(rest[j]))) ++j;
    std::string_view name = rest.substr(1, j - 1);
    if (!name.empty() && j < rest.size() && rest[j] == ';') {
      if (const EntityRow* row = findEntity(name); row && row->semicolon) {
        out.append(row->value, row->value_len);
        i = amp + j + 1;
        continue;
      }
    }
    // Legacy names that browsers accept without ';', longest match first.
    bool found = false;
    // With a legacy row for "amp" and none for "ampx", "&ampx" matches at len 3 and copying
    // resumes at "x".
    for (size_t len = std::min<size_t>(name.size(), kLongestLegacyEntity); len >= 2; --len) {
      if (const EntityRow* row = findEntity(name.substr(0, len)); row && row->legacy) {
        out.append(row->value, row->value_len);
        i = amp + 1 + len;
        found = true;
        break;
      }
    }
    if (!found) {
      // Only the '&' is copied; the next pass appends the characters after it as plain text.
      out.push_back('&');
      i = amp + 1;
    }
  }
  return out;
}

}  // namespace davsite::markdown::internal
