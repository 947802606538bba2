// The Valkey keys of the cache: a prefix for each kind of entry followed by the path exactly
// as the caller passed it.
#pragma once

#include <string_view>

namespace davsite::filesystem {

// Key prefixes of the three kinds of entries.
inline constexpr std::string_view kReadPrefix = "webdav:read:";
inline constexpr std::string_view kReadDirPrefix = "webdav:readdir:";
inline constexpr std::string_view kStatPrefix = "webdav:stat:";

// The lock that lets one of several instances on one Valkey run the period's refresh cycle
// (refresh_lock.h). None of the three scan patterns matches it.
inline constexpr std::string_view kRefreshLockKey = "webdav:lock:refresh";

}  // namespace davsite::filesystem
