// URL helpers: percent coding, query strings and path cleaning.
//
// Thread-safety: pure functions.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/errors.h"

namespace davsite::platform::url {

// Decodes "%XX" escapes in a path; "+" stays "+". Fails on a "%" not followed by two hex
// digits.
Result<std::string> PathUnescape(std::string_view s);
// Decodes a query-string component: "%XX" escapes and "+" as a space.
Result<std::string> QueryUnescape(std::string_view s);

// Escapes a path for use in a URL: unreserved characters and "/$&+,:;=@" stay, everything
// else (non-ASCII, controls, spaces, "?", "#", "%") becomes "%XX".
std::string EscapePath(std::string_view path);
// Percent-encodes one path segment ("/" is escaped as well).
std::string EscapeSegment(std::string_view segment);
// Percent-encodes every byte outside printable ASCII (controls, DEL and non-ASCII), so
// that the text is safe as an HTTP header value; everything else stays.
std::string HexEscapeNonASCII(std::string_view s);

// Parsed query string, in order of appearance.
using Values = std::vector<std::pair<std::string, std::string>>;
// Parses form data: pairs separated by "&"; "+" decodes to a space; a pair that holds a
// bad escape or a ";" is skipped.
Values ParseQuery(std::string_view raw);
// Returns the first value of key, or nullptr.
const std::string* FirstValue(const Values& values, std::string_view key);

// Lexical cleaning of a slash-separated path: repeated slashes collapse, "." segments are
// removed, ".." removes the segment before it; a rooted path stays rooted; "" becomes ".".
std::string Clean(std::string_view path);
// Cleans a request path for routing: rooted, cleaned, and a trailing slash kept.
std::string CleanRequestPath(std::string_view path);

// Full URLs ("scheme://host/path").

// Returns base and path joined with a single "/" (trailing "/" of base and one leading "/"
// of path dropped).
std::string Join(std::string_view base, std::string_view path);
// Returns url with every segment of its path percent-encoded (scheme and host unchanged).
std::string EscapeURLPath(std::string_view url);
// Returns base and path joined as Join does, percent-encoded once: base is taken as written
// (each segment of its path is decoded once, a segment that is no valid escape text as it
// stands, and encoded once, so "Meine%20Seite" and "Meine Seite" give the same URL), and
// path, plain text, is encoded segment by segment.
std::string JoinEscaped(std::string_view base, std::string_view path);
// Returns the path of url: from the first "/" after "scheme://authority" up to any "?" or
// "#" ("/" when there is none); text without "://" is returned up to any "?" or "#".
std::string_view PathOf(std::string_view url);
// Decodes each "/"-separated segment of path once; a segment that is no valid escape text
// stays as written.
std::string DecodeSegments(std::string_view path);
// Returns url without the user information of its authority ("user:password@"); any
// other text is returned unchanged.
std::string Redact(std::string_view url);
// Returns the last segment of a slash-separated path: trailing "/" ignored, "" gives ".", only
// "/" gives "/".
std::string BaseName(std::string_view path);

}  // namespace davsite::platform::url
