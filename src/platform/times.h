// Points in time as the content store records them, and their text forms.
//
// A Time is an instant with nanosecond precision plus the zone offset it was given in, so
// that a modification time survives a round trip through the cache unchanged. Its range
// covers every year a 64-bit count of seconds can hold; the text forms are limited to the
// years 0 to 9999.
//
// Thread-safety: Time is a plain value; all functions are pure.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/errors.h"

namespace davsite::platform {

struct Time {
  // Seconds since 1970-01-01T00:00:00Z of the instant.
  std::int64_t unix_seconds = kZeroUnixSeconds;
  // Nanoseconds within that second, 0 to 999999999.
  std::int32_t nanos = 0;
  // Offset of the zone east of UTC, in seconds.
  std::int32_t offset_seconds = 0;

  // The zero time: January 1 of year 1, 00:00:00 UTC.
  static constexpr std::int64_t kZeroUnixSeconds = -62135596800;

  // Returns the Unix epoch in UTC.
  static Time Epoch() { return Time{0, 0, 0}; }
  // Returns the current time, in UTC.
  static Time Now();

  // Returns true iff this is the zero time (in any zone).
  bool IsZero() const { return unix_seconds == kZeroUnixSeconds && nanos == 0; }
  // Returns true iff this instant lies strictly after other's, whatever the zones.
  bool After(const Time& other) const {
    return unix_seconds != other.unix_seconds ? unix_seconds > other.unix_seconds : nanos > other.nanos;
  }
  // Same instant, same nanoseconds, same offset.
  friend bool operator==(const Time&, const Time&) = default;
};

// Returns t in RFC 3339 form with up to nine fraction digits (trailing zeros dropped, none
// when zero) and the zone as "Z" or "+hh:mm"/"-hh:mm". Fails for years outside 0 to 9999.
platform::Result<std::string> FormatRFC3339Nano(const Time& t);
// Appends the same form to out; fails (out unchanged) when the year is out of range.
platform::Status AppendRFC3339Nano(std::string& out, const Time& t);

// Parses RFC 3339 text ("2006-01-02T15:04:05.999999999Z07:00", fraction optional).
platform::Result<Time> ParseRFC3339(std::string_view text);

// Parses an HTTP date in RFC 1123 form ("Mon, 02 Jan 2006 15:04:05 GMT"). The zone is an
// abbreviation and is taken as UTC.
platform::Result<Time> ParseRFC1123(std::string_view text);

}  // namespace davsite::platform
