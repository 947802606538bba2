// HTML character references: decoding in text (strict: a ';' is required) and in link
// destinations (as browsers decode attribute-free text: legacy names without ';' too).
#pragma once
#ifndef DAVSITE_INTERNAL_DAVSITE_MARKDOWN
#error "internal to davsite_markdown: include it from the module's own sources only"
#endif

#include <cstddef>
#include <string>
#include <string_view>

namespace davsite::markdown::internal {

// If s (which starts with '&') begins with a character reference ending in ';', appends
// its characters to out and returns its length; otherwise returns 0 and leaves out alone.
// Numeric references take at most seven decimal or six hex digits; those to 0, surrogates
// or beyond U+10FFFF give U+FFFD.
size_t decodeEntity(std::string_view s, std::string& out);

// Returns s with every character reference decoded, as an HTML parser decodes text.
std::string unescapeEntities(std::string_view s);

}  // namespace davsite::markdown::internal
