/*
 * Converts between seconds since 1970 and the date texts of RFC 3339 and RFC 1123. Both parsers
 * walk the text with a Scanner, check the field ranges and build the seconds through
 * daysFromCivil. Formatting goes the other way, splitting the seconds with floorDiv and turning
 * the days into a date with civilFromDays. unix_seconds counts in UTC; the offset only records how
 * far the written local time lies from it.
 */
#include "platform/times.h"

#include <array>
#include <chrono>

namespace davsite::platform {
namespace {

using platform::Errorf;

constexpr std::int64_t kSecondsPerDay = 86400;

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's algorithm).
constexpr std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, so January and February belong to the year before and a leap day
  // comes last, where it shifts no other month.
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  // The month term gives the days before a month counted from March: 0 for March, (153 + 2) / 5 =
  // 31 for April.
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // An era of 400 years has 146097 days, and 719468 days lie between 0000-03-01 and 1970-01-01.
  // For 1970-01-01 the era is 4 and doe 135080, so 584388 + 135080 - 719468 gives 0.
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

struct Civil {
  std::int64_t year;
  unsigned month;
  unsigned day;
};

// Undoes daysFromCivil step by step: era, year of the era, day of the year, then month and day.
constexpr Civil civilFromDays(std::int64_t z) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  // Leap days are taken out before dividing by 365. On the last day of an era, 146096 - 100 + 4 -
  // 1 = 145999 gives year 399, not 400.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  return {y + (m <= 2), m, d};
}

constexpr bool isLeap(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// m must be 1 to 12, since it indexes the table.
constexpr unsigned daysIn(std::int64_t y, unsigned m) {
  constexpr std::array<unsigned, 12> kDays = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && isLeap(y) ? 29 : kDays[m - 1];
}

// Rounds towards minus infinity where / rounds towards zero: -1 second over 86400 gives day -1, so
// it falls on 1969-12-31 and leaves 86399 seconds of that day.
std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// Expects v >= 0. Digits are gathered lowest first, padded with zeros up to width, then copied in
// reverse: 7 at width 2 becomes "07".
void appendDigits(std::string& out, std::int64_t v, int width) {
  char buf[24];
  int n = 0;
  do {
    buf[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v > 0 || n < width);
  while (n > 0) out.push_back(buf[--n]);
}

// A small cursor over the text being parsed.
struct Scanner {
  std::string_view s;
  size_t i = 0;

  // Moves the cursor only when all count characters are digits; on failure value may hold a
  // partial number.
  bool digits(int count, int& value) {
    if (i + static_cast<size_t>(count) > s.size()) return false;
    value = 0;
    for (int k = 0; k < count; ++k) {
      const char c = s[i + static_cast<size_t>(k)];
      if (c < '0' || c > '9') return false;
      value = value * 10 + (c - '0');
    }
    i += static_cast<size_t>(count);
    return true;
  }
  // Consumes c only on a match, so alternatives can be tried in turn with ||.
  bool lit(char c) {
    if (i < s.size() && s[i] == c) {
      ++i;
      return true;
    }
    return false;
  }
  bool word(std::string_view w) {
    if (s.substr(i, w.size()) != w) return false;
    i += w.size();
    return true;
  }
  bool done() const { return i == s.size(); }
};

platform::error badTime(std::string_view layout, std::string_view text) {
  return Errorf("parsing time \"{}\" as \"{}\": cannot parse", text, layout);
}

// Needs no lower bounds, as Scanner::digits takes no sign. A leap second, 60, is refused.
bool validClock(int hh, int mm, int ss) { return hh <= 23 && mm <= 59 && ss <= 59; }

}  // namespace

Time Time::Now() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now).count();
  return Time{floorDiv(ns, 1'000'000'000), static_cast<std::int32_t>(ns - floorDiv(ns, 1'000'000'000) * 1'000'000'000),
              0};
}

platform::Status AppendRFC3339Nano(std::string& out, const Time& t) {
  const std::int64_t local = t.unix_seconds + t.offset_seconds;
  const std::int64_t days = floorDiv(local, kSecondsPerDay);
  const std::int64_t secs = local - days * kSecondsPerDay;
  const Civil c = civilFromDays(days);
  // Checked before anything is appended, so out is unchanged on failure.
  if (c.year < 0 || c.year > 9999)
    return platform::Fail(platform::New("AppendRFC3339Nano: year outside of range [0,9999]"));
  appendDigits(out, c.year, 4);
  out.push_back('-');
  appendDigits(out, c.month, 2);
  out.push_back('-');
  appendDigits(out, c.day, 2);
  out.push_back('T');
  appendDigits(out, secs / 3600, 2);
  out.push_back(':');
  appendDigits(out, secs / 60 % 60, 2);
  out.push_back(':');
  appendDigits(out, secs % 60, 2);
  if (t.nanos != 0) {
    char frac[9];
    std::int32_t n = t.nanos;
    // Fills all nine places from the right, then drops trailing zeros: 1500000 ns becomes
    // "001500000" and is written as ".0015".
    for (int k = 8; k >= 0; --k) {
      frac[k] = static_cast<char>('0' + n % 10);
      n /= 10;
    }
    int len = 9;
    while (len > 0 && frac[len - 1] == '0') --len;
    out.push_back('.');
    out.append(frac, static_cast<size_t>(len));
  }
  if (t.offset_seconds == 0) {
    out.push_back('Z');
  } else {
    std::int32_t off = t.offset_seconds;
    out.push_back(off < 0 ? '-' : '+');
    // The sign is already written, so the magnitude is split: -19800 seconds is 330 minutes,
    // "-05:30".
    if (off < 0) off = -off;
    off /= 60;
    appendDigits(out, off / 60, 2);
    out.push_back(':');
    appendDigits(out, off % 60, 2);
  }
  return platform::Ok();
}

platform::Result<std::string> FormatRFC3339Nano(const Time& t) {
  std::string out;
  if (auto appended = AppendRFC3339Nano(out, t); !appended) return platform::Fail(appended.error());
  return out;
}

platform::Result<Time> ParseRFC3339(std::string_view text) {
  constexpr std::string_view kLayout = "2006-01-02T15:04:05Z07:00";
  Scanner sc{text};
  int year, month, day, hh, mm, ss;
  if (!sc.digits(4, year) || !sc.lit('-') || !sc.digits(2, month) || !sc.lit('-') || !sc.digits(2, day) ||
      !(sc.lit('T') || sc.lit('t')) || !sc.digits(2, hh) || !sc.lit(':') || !sc.digits(2, mm) || !sc.lit(':') ||
      !sc.digits(2, ss)) {
    return std::unexpected(badTime(kLayout, text));
  }
  // The month test must come before daysIn, which relies on it.
  if (month < 1 || month > 12 || day < 1 || static_cast<unsigned>(day) > daysIn(year, static_cast<unsigned>(month)) ||
      !validClock(hh, mm, ss)) {
    return std::unexpected(badTime(kLayout, text));
  }
  std::int32_t nanos = 0;
  if (sc.lit('.') || sc.lit(',')) {
    int count = 0;
    while (sc.i < text.size() && text[sc.i] >= '0' && text[sc.i] <= '9') {
      // Digits after the ninth are read but dropped, which keeps nanos below one second and within
      // 32 bits.
      if (count < 9) nanos = nanos * 10 + (text[sc.i] - '0');
      ++count;
      ++sc.i;
    }
    if (count == 0) return std::unexpected(badTime(kLayout, text));
    // Scales a short fraction to nanoseconds: ".5" is 5 times ten eight times, 500000000.
    for (int k = count; k < 9; ++k) nanos *= 10;
  }
  std::int32_t offset = 0;
  if (!(sc.lit('Z') || sc.lit('z'))) {
    // The sign is noted before lit moves past it.
    const bool neg = sc.i < text.size() && text[sc.i] == '-';
    if (!(sc.lit('+') || sc.lit('-'))) return std::unexpected(badTime(kLayout, text));
    int oh, om;
    if (!sc.digits(2, oh) || !sc.lit(':') || !sc.digits(2, om) || oh > 23 || om > 59) {
      return std::unexpected(badTime(kLayout, text));
    }
    offset = (oh * 3600 + om * 60) * (neg ? -1 : 1);
  }
  if (!sc.done()) return std::unexpected(badTime(kLayout, text));
  const std::int64_t local =
      daysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * kSecondsPerDay + hh * 3600 +
      mm * 60 + ss;
  // Local time minus offset is UTC: 12:00:00+02:00 is stored as 10:00:00 with offset 7200.
  return Time{local - offset, nanos, offset};
}

platform::Result<Time> ParseRFC1123(std::string_view text) {
  constexpr std::string_view kLayout = "Mon, 02 Jan 2006 15:04:05 MST";
  static constexpr std::array<std::string_view, 7> kDays = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
  static constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  Scanner sc{text};
  bool found = false;
  // After the first match || skips further word calls, so just one name is consumed. The weekday
  // is not compared with the date.
  for (auto d : kDays) found = found || sc.word(d);
  if (!found || !sc.lit(',') || !sc.lit(' ')) return std::unexpected(badTime(kLayout, text));
  int day, year, hh, mm, ss;
  if (!sc.digits(2, day) || !sc.lit(' ')) return std::unexpected(badTime(kLayout, text));
  unsigned month = 0;
  for (unsigned m = 0; m < kMonths.size() && month == 0; ++m) {
    if (sc.word(kMonths[m])) month = m + 1;
  }
  if (month == 0 || !sc.lit(' ') || !sc.digits(4, year) || !sc.lit(' ') || !sc.digits(2, hh) || !sc.lit(':') ||
      !sc.digits(2, mm) || !sc.lit(':') || !sc.digits(2, ss) || !sc.lit(' ')) {
    return std::unexpected(badTime(kLayout, text));
  }
  // The zone abbreviation: three or more capital letters (GMT, UTC, ...).
  const size_t zone_start = sc.i;
  while (sc.i < text.size() && text[sc.i] >= 'A' && text[sc.i] <= 'Z') ++sc.i;
  if (sc.i - zone_start < 3 || !sc.done()) return std::unexpected(badTime(kLayout, text));
  // Waits until month and year are known, since the last valid day depends on both.
  if (day < 1 || static_cast<unsigned>(day) > daysIn(year, month) || !validClock(hh, mm, ss)) {
    return std::unexpected(badTime(kLayout, text));
  }
  const std::int64_t secs =
      daysFromCivil(year, month, static_cast<unsigned>(day)) * kSecondsPerDay + hh * 3600 + mm * 60 + ss;
  // The zone letters do not alter the result: the fields are taken as UTC.
  return Time{secs, 0, 0};
}

}  // namespace davsite::platform
