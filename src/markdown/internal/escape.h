// HTML escaping of text and attribute values: & < > and the double quote.
#pragma once
#ifndef DAVSITE_INTERNAL_DAVSITE_MARKDOWN
#error "internal to davsite_markdown: include it from the module's own sources only"
#endif

#include <string>
#include <string_view>

namespace davsite::markdown::internal {

class HtmlOut;

// Appends s to out with &, <, > and " replaced by their entities.
void escapeHtml(std::string& out, std::string_view s);
void escapeHtml(HtmlOut& out, std::string_view s);

}  // namespace davsite::markdown::internal
