// The content store's settings that the environment may change, and their parsers.
//
//   REFRESH_PERIOD     how often the cache's refresh cycle runs: a duration of whole numbers
//                      with units, such as "5h", "90m", "2s", "1h30m" or "500ms" (default
//                      "5h"). Every cached entry expires after five periods.
//   LOCAL_CACHE_SIZE   the most the cache keeps in process of what it read from Valkey: bytes,
//                      or a number with KiB, MiB or GiB, such as "64MiB" (the default); "0"
//                      turns the in-process copy (and Valkey client tracking) off.
//
// Thread-safety: pure functions, except that the FromEnv one reads the environment.
#pragma once

#include <chrono>
#include <cstddef>
#include <string_view>

#include "filesystem/cache/stats.h"
#include "platform/errors.h"

namespace davsite::filesystem {

// The refresh period of the cache by default: 5 hours.
inline constexpr std::chrono::seconds kRefreshPeriod{18000};

struct StoreSettings {
  std::chrono::nanoseconds refresh_period = kRefreshPeriod;
  std::size_t copy_bytes = kDefaultCopyBytes;
};

// Parses a duration: one or more groups of a whole number and a unit ("h", "m", "s", "ms"),
// largest first, such as "1h30m". Fails on anything else and on a duration of 0.
platform::Result<std::chrono::nanoseconds> ParseDuration(std::string_view text);
// Parses a size: a whole number of bytes, optionally followed by "B", "KiB", "MiB" or "GiB".
platform::Result<std::size_t> ParseByteSize(std::string_view text);

// Checks the content folder's URL: http://, https:// (a WebDAV folder) or file:// (a local
// folder), scheme in any case, with something after the "//".
platform::Status CheckContentURL(std::string_view url);

// Reads REFRESH_PERIOD and LOCAL_CACHE_SIZE (defaults when unset or empty) and checks
// WEBDAV_URL when it is set. Fails, naming the variable and its value, when one does not
// parse.
platform::Result<StoreSettings> StoreSettingsFromEnv();

}  // namespace davsite::filesystem
