// The Valkey keys of the cache: a prefix for each kind of entry followed by the path exactly
// as the caller passed it.
#pragma once

#include <string_view>

namespace davsite::filesystem {

// Key prefixes of the three kinds of entries.
inline constexpr std::string_view kReadPrefix = "webdav:read:";
inline constexpr std::string_view kReadDirPrefix = "webdav:readdir:";
inline constexpr std::string_view kStatPrefix = "webdav:stat:";

}  // namespace davsite::filesystem
