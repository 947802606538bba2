/*
 * Turns the date text of a WebDAV server into an instant by rewriting it as an RFC 3339 string and
 * leaving the final parse to platform::ParseRFC3339. ParseDavDate trims the text and picks the
 * reader by its first character: a digit leads to parseISO, anything else to parseHTTP. parseISO
 * works by fixed positions, parseHTTP by sorting space-separated tokens by their shape. Both use
 * offsetOf for numeric zones, and text that does not fit gives std::nullopt.
 */
#include "internal/dates.h"

#include <array>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "platform/strings.h"

namespace davsite::filesystem {
namespace {

// The position gives the month's number less one, so the order matters. Names are compared with
// their case: "may" is not a month.
constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

bool allDigits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

bool allLetters(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return false;
  }
  return true;
}

bool allUpper(std::string_view s) {
  for (char c : s) {
    if (c < 'A' || c > 'Z') return false;
  }
  return !s.empty();
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Expects digits only, as checked by allDigits; callers pass at most four, so the int cannot
// overflow.
int number(std::string_view s) {
  int n = 0;
  for (char c : s) n = n * 10 + (c - '0');
  return n;
}

// A numeric zone offset "+hhmm", "-hhmm", "+hh:mm" or "+hh" as "+hh:mm", or "" when s is none.
std::string offsetOf(std::string_view s) {
  // The length test comes first so that s[0] exists.
  if (s.size() < 3 || (s[0] != '+' && s[0] != '-')) return "";
  std::string digits;
  for (char c : s.substr(1)) {
    if (c == ':') continue;
    if (c < '0' || c > '9') return "";
    digits.push_back(c);
  }
  // Hours alone get zero minutes: "+02" becomes "+0200" and is returned as "+02:00".
  if (digits.size() == 2) digits += "00";
  if (digits.size() != 4) return "";
  return fmt::format("{}{}:{}", s[0], digits.substr(0, 2), digits.substr(2));
}

// ISO 8601 / RFC 3339: brought to the RFC 3339 form (a "T", a zone) and read by its parser.
std::optional<platform::Time> parseISO(std::string_view text) {
  // 19 is the length of "2024-05-01T10:00:00"; checking it first makes the fixed indexes valid.
  if (text.size() < 19 || text[4] != '-' || text[7] != '-' || (text[10] != 'T' && text[10] != 't' && text[10] != ' ')) {
    return std::nullopt;
  }
  std::string canonical(text.substr(0, 10));
  canonical.push_back('T');
  // Starting after the date keeps its hyphens out of the search for the zone, where "-" marks a
  // negative offset.
  std::string_view rest = text.substr(11);
  // The clock and any fraction run to the zone.
  const std::size_t zone = rest.find_first_of("Zz+-");
  canonical += rest.substr(0, zone);
  if (zone == std::string_view::npos) {
    canonical.push_back('Z');
  } else if (rest[zone] == 'Z' || rest[zone] == 'z') {
    if (zone + 1 != rest.size()) return std::nullopt;
    canonical.push_back('Z');
  } else {
    const std::string offset = offsetOf(rest.substr(zone));
    if (offset.empty()) return std::nullopt;
    canonical += offset;
  }
  auto t = platform::ParseRFC3339(canonical);
  if (!t) return std::nullopt;
  return *t;
}

// RFC 1123, RFC 850 and asctime: a day name, a month name, the day, the year and the clock,
// in the order of the form, then a zone name or offset (none for asctime).
std::optional<platform::Time> parseHTTP(std::string_view text) {
  std::vector<std::string_view> tokens;
  for (std::string_view part : platform::Split(text, ' ')) {
    while (!part.empty() && part.back() == ',') part.remove_suffix(1);
    // Repeated spaces, as in asctime's "May  1", leave empty pieces.
    if (part.empty()) continue;
    // RFC 850 writes the date as "01-May-24".
    if (const auto parts = platform::Split(part, '-');
        parts.size() == 3 && allDigits(parts[0]) && allLetters(parts[1]) && allDigits(parts[2])) {
      tokens.insert(tokens.end(), parts.begin(), parts.end());
      continue;
    }
    tokens.push_back(part);
  }
  // 0 for the month and -1 for day and year mean "not seen yet"; a second month, clock or zone is
  // refused.
  int month = 0, day = -1, year = -1;
  std::string_view clock;
  std::string offset;
  bool zoned = false;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    const std::string_view t = tokens[i];
    if (allLetters(t)) {
      int m = 0;
      for (std::size_t k = 0; k < kMonths.size(); ++k) {
        if (t == kMonths[k]) m = static_cast<int>(k) + 1;
      }
      if (m != 0) {
        if (month != 0) return std::nullopt;
        month = m;
      } else if (i == 0) {
        continue;  // the day name; the date itself decides
      } else if (!zoned && t.size() >= 2 && allUpper(t)) {
        zoned = true;  // GMT, UTC, ...: UTC
        offset = "Z";
      } else {
        return std::nullopt;
      }
    } else if (t.find(':') != std::string_view::npos && allDigits(t.substr(0, 1))) {
      // An offset such as "+02:00" also has a colon but starts with a sign, so it does not come
      // here.
      if (!clock.empty()) return std::nullopt;
      clock = t;
    } else if (allDigits(t)) {
      // The first number of one or two digits is the day and the next is the year, so "01-May-24"
      // gives day 1 and year 2024, and a final "94" gives 1994.
      if (day < 0 && t.size() <= 2) {
        day = number(t);
      } else if (year < 0 && (t.size() == 4 || t.size() == 2)) {
        year = number(t);
        if (t.size() == 2) year += year >= 70 ? 1900 : 2000;
      } else {
        return std::nullopt;
      }
    } else if (const std::string o = offsetOf(t); !o.empty() && !zoned) {
      zoned = true;
      offset = o;
    } else {
      return std::nullopt;
    }
  }
  // The clock must be exactly "hh:mm:ss", so "9:00:00" is refused. "Wed May  1 10:00:00 2024"
  // becomes "2024-05-01T10:00:00Z".
  if (month == 0 || day < 0 || year < 0 || clock.size() != 8) return std::nullopt;
  auto t = platform::ParseRFC3339(fmt::format("{:04}-{:02}-{:02}T{}{}", year, month, day, clock, zoned ? offset : "Z"));
  if (!t) return std::nullopt;
  return *t;
}

}  // namespace

std::optional<platform::Time> ParseDavDate(std::string_view text) {
  while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
  if (text.empty()) return std::nullopt;
  if (text[0] >= '0' && text[0] <= '9') return parseISO(text);
  return parseHTTP(text);
}

}  // namespace davsite::filesystem
