// Reading of the modification dates that WebDAV servers report (getlastmodified).
//
// Servers write the HTTP date of RFC 1123 ("Wed, 01 May 2024 10:00:00 GMT"), as the
// protocol asks, but also the older RFC 850 form ("Wednesday, 01-May-24 10:00:00 GMT"),
// C's asctime form ("Wed May  1 10:00:00 2024") and ISO 8601 / RFC 3339
// ("2024-05-01T10:00:00Z", "2024-05-01T12:00:00.5+02:00", "2024-05-01T10:00:00+0000").
//
// Thread-safety: pure function.
#pragma once
#ifndef DAVSITE_INTERNAL_DAVSITE_FILESYSTEM_WEBDAV
#error "internal to davsite_filesystem_webdav: include it from the module's own sources only"
#endif

#include <optional>
#include <string_view>

#include "platform/times.h"

namespace davsite::filesystem {

// Returns the instant of text in any of the forms above, or std::nullopt when it is none of
// them (or names no real day or time). Zone names (GMT, UTC, ...) are taken as UTC; a
// two-digit year is 19xx from 70 on, else 20xx; an ISO date without a zone is UTC.
std::optional<platform::Time> ParseDavDate(std::string_view text);

}  // namespace davsite::filesystem
