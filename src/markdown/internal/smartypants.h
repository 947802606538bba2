// Smart punctuation over text, which it HTML-escapes in the same pass: curly quotes chosen
// by the neighbouring characters (the open/closed state of each quote kind runs on across
// the text nodes of one rendering), dashes, ellipses, (c) (r) (tm), and digit/digit
// fractions. One SmartyPants serves one rendering; it is not thread-safe.
//
// The rules look at the characters next to a mark only for their class (space,
// punctuation, other) or for letters, digits and marks that never need escaping, so
// reading the raw text decides exactly as reading its escaped form would: an escaped
// character is punctuation either way.
#pragma once
#ifndef DAVSITE_INTERNAL_DAVSITE_MARKDOWN
#error "internal to davsite_markdown: include it from the module's own sources only"
#endif

#include <string>
#include <string_view>

namespace davsite::markdown::internal {

class HtmlOut;

class SmartyPants {
 public:
  // Appends text to out HTML-escaped and with smart punctuation applied.
  void process(HtmlOut& out, std::string_view text);

 private:
  size_t quote(HtmlOut& out, char prev, char next, char kind, bool& open);
  size_t singleQuote(HtmlOut& out, char prev, std::string_view t);
  size_t parens(HtmlOut& out, std::string_view t);
  size_t dash(HtmlOut& out, std::string_view t);
  size_t period(HtmlOut& out, std::string_view t);
  size_t backtick(HtmlOut& out, char prev, std::string_view t);
  size_t fraction(HtmlOut& out, char prev, std::string_view t);

  bool in_single_ = false;
  bool in_double_ = false;
};

}  // namespace davsite::markdown::internal
