/*
 * Turns the text of environment variables into checked values for the content store's start-up.
 * StoreSettingsFromEnv begins with the defaults, hands each variable that is set to its parser and
 * stops at the first failure, putting the variable's name in front of the error. ParseDuration and
 * ParseByteSize both take their digits from leadingNumber and test for overflow before they
 * multiply by the unit. No state is kept between calls.
 */
#include "filesystem/store/settings.h"

#include <charconv>
#include <cstdint>
#include <limits>
#include <string>

#include "internal/env.h"
#include "platform/strings.h"

namespace davsite::filesystem {
namespace {

// Reads the whole number at the front of text into n; returns the digits' count (0: none, or
// too large).
std::size_t leadingNumber(std::string_view text, std::uint64_t& n) {
  // For an unsigned type from_chars accepts neither a sign nor leading space, so "-5" and " 5"
  // count as having no digits.
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec != std::errc()) return 0;
  return static_cast<std::size_t>(ptr - text.data());
}

}  // namespace

platform::Result<std::chrono::nanoseconds> ParseDuration(std::string_view text) {
  using std::chrono::nanoseconds;
  struct Unit {
    std::string_view name;
    nanoseconds size;
  };
  // "ms" before "m", so that the longer name wins.
  static constexpr Unit kUnits[] = {{"h", std::chrono::hours(1)},
                                    {"ms", std::chrono::milliseconds(1)},
                                    {"m", std::chrono::minutes(1)},
                                    {"s", std::chrono::seconds(1)}};
  auto invalid = [&] {
    return std::unexpected(platform::Errorf(
        "invalid duration \"{}\": want whole numbers with units h, m, s or ms, such as \"5h\", \"90m\" or \"2s\"",
        text));
  };
  nanoseconds total{0};
  nanoseconds last_unit = nanoseconds::max();  // units go from the largest down
  std::string_view rest = text;
  if (rest.empty()) return invalid();
  while (!rest.empty()) {
    std::uint64_t n = 0;
    const std::size_t digits = leadingNumber(rest, n);
    if (digits == 0) return invalid();
    rest.remove_prefix(digits);
    const Unit* unit = nullptr;
    for (const Unit& u : kUnits) {
      if (rest.substr(0, u.name.size()) == u.name) {
        unit = &u;
        break;
      }
    }
    // Each unit must be smaller than the one before it: "1h30m" gives 60 + 30 = 90 minutes, while
    // "30m1h" and "5m5m" are refused. The starting value of last_unit lets the first group use any
    // unit.
    if (unit == nullptr || unit->size >= last_unit) return invalid();
    rest.remove_prefix(unit->name.size());
    last_unit = unit->size;
    // Beyond about 290 years the count of nanoseconds does not fit.
    if (n > static_cast<std::uint64_t>((nanoseconds::max() - total) / unit->size)) return invalid();
    total += unit->size * static_cast<nanoseconds::rep>(n);
  }
  // Text such as "0s" or "0h0m" parses but leaves no period to wait for.
  if (total.count() == 0)
    return std::unexpected(platform::Errorf("invalid duration \"{}\": must be more than 0", text));
  return total;
}

platform::Result<std::size_t> ParseByteSize(std::string_view text) {
  struct Unit {
    std::string_view name;
    std::uint64_t size;
  };
  // The empty name lets a bare number through as bytes. Names must match the whole remainder, case
  // included, so "64mib" fails.
  static constexpr Unit kUnits[] = {{"", 1}, {"B", 1}, {"KiB", 1ull << 10}, {"MiB", 1ull << 20}, {"GiB", 1ull << 30}};
  std::uint64_t n = 0;
  const std::size_t digits = leadingNumber(text, n);
  const std::string_view unit = digits == 0 ? text : text.substr(digits);
  for (const Unit& u : kUnits) {
    // Dividing the limit keeps the test itself from overflowing. "64MiB" gives 64 * 1048576 =
    // 67108864; a size that does not fit ends in the same error as an unknown unit.
    if (digits > 0 && unit == u.name && n <= std::numeric_limits<std::size_t>::max() / u.size) {
      return static_cast<std::size_t>(n * u.size);
    }
  }
  return std::unexpected(platform::Errorf(
      "invalid size \"{}\": want a number of bytes, or one with KiB, MiB or GiB, such as \"64MiB\"", text));
}

platform::Status CheckContentURL(std::string_view url) {
  const auto sep = url.find("://");
  const std::string_view scheme = sep == std::string_view::npos ? std::string_view{} : url.substr(0, sep);
  const bool known = platform::EqualFold(scheme, "http") || platform::EqualFold(scheme, "https") ||
                     platform::EqualFold(scheme, "file");
  if (!known || sep + 3 == url.size()) {
    return platform::Fail(platform::Errorf(
        "invalid URL \"{}\": want http:// or https:// (a WebDAV folder) or file:///path (a local folder)", url));
  }
  return platform::Ok();
}

platform::Result<StoreSettings> StoreSettingsFromEnv() {
  StoreSettings settings;
  // The URL is only checked here, not stored; WebDavOptionsFromEnv reads the variable again and
  // supplies the default when it is empty.
  if (const std::string url = EnvOr("WEBDAV_URL"); !url.empty()) {
    if (auto checked = CheckContentURL(url); !checked) {
      return platform::Fail(platform::Wrap("WEBDAV_URL: {w}", checked.error()));
    }
  }
  if (const std::string period = EnvOr("REFRESH_PERIOD"); !period.empty()) {
    auto parsed = ParseDuration(period);
    if (!parsed) return std::unexpected(platform::Wrap("REFRESH_PERIOD: {w}", parsed.error()));
    settings.refresh_period = *parsed;
  }
  if (const std::string size = EnvOr("LOCAL_CACHE_SIZE"); !size.empty()) {
    auto parsed = ParseByteSize(size);
    if (!parsed) return std::unexpected(platform::Wrap("LOCAL_CACHE_SIZE: {w}", parsed.error()));
    settings.copy_bytes = *parsed;
  }
  return settings;
}

}  // namespace davsite::filesystem
