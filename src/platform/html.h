// HTML escaping of text and attribute values.
//
// Thread-safety: pure functions.
#pragma once

#include <string>
#include <string_view>

namespace davsite::platform::html {

// Appends s with "&", "<", ">", '"' and "'" replaced by "&amp;", "&lt;", "&gt;", "&#34;"
// and "&#39;"; nothing else changes.
void AppendEscaped(std::string& out, std::string_view s);
// Returns s escaped as above.
std::string Escape(std::string_view s);

}  // namespace davsite::platform::html
