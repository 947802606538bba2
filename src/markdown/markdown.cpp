/*
 * ToHTML keeps the parsed Document in a local, so the tree and the text its nodes point to outlive
 * the RenderHTML call.
 */
#include "markdown/markdown.h"

#include <exception>

#include "internal/parser.h"

namespace davsite::markdown {

Document Parse(std::string_view markdown) {
  Document doc;
  try {
    internal::Parser(doc).parse(markdown);
  } catch (...) {
    // Out of memory: an empty document.
    doc = Document();
  }
  return doc;
}

std::string ToHTML(std::string_view markdown, const RenderHook& hook) {
  Document doc = Parse(markdown);
  return RenderHTML(doc, hook);
}

}  // namespace davsite::markdown
