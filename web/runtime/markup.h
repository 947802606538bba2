// Helpers for writing markup: escaping and the safe-URL test for href values.
//
// Thread-safety: pure functions.
#pragma once

#include <string>
#include <string_view>

#include "platform/errors.h"
#include "web/runtime/writer.h"

namespace davsite::web {

// The inert URL that replaces an href value with an unsafe scheme.
inline constexpr std::string_view kUnsafeURL = "about:invalid#unsafe-url";

// Writes s with "&", "<", ">", '"' and "'" replaced by "&amp;", "&lt;", "&gt;", "&#34;"
// and "&#39;".
platform::error WriteEscaped(Writer& w, std::string_view s);

// Returns url unchanged when it has no scheme (no ":", or a "/" before the first ":") or
// its scheme is, in any case, http, https, mailto, tel, ftp or ftps; else kUnsafeURL.
std::string SafeURL(std::string_view url);

}  // namespace davsite::web
