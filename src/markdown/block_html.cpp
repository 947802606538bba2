// Raw HTML blocks: a block-level element from its opening tag at the start of a line to a
// matching closing tag followed by a blank line, an HTML comment, or an <hr> tag. Their
// text is copied to the output unchanged.
#include <array>
#include <cstring>

#include "markdown/arena.h"
#include "markdown/parser.h"
#include "markdown/scan.h"

namespace davsite::markdown::internal {
namespace {

constexpr std::array<std::string_view, 36> kBlockTags = {
    "address", "article", "aside",    "blockquote", "canvas",  "div",   "dl",       "fieldset", "figcaption",
    "figure",  "footer",  "form",     "h1",         "h2",      "h3",    "h4",       "h5",       "h6",
    "header",  "hgroup",  "iframe",   "main",       "math",    "nav",   "noscript", "ol",       "output",
    "p",       "pre",     "progress", "script",     "section", "style", "table",    "ul",       "video"};

bool isBlockTag(std::string_view name) {
  for (std::string_view t : kBlockTags) {
    if (t == name) return true;
  }
  return false;
}

size_t trimNewlines(std::string_view data, size_t i) {
  while (i > 0 && data[i - 1] == '\n') --i;
  return i;
}

}  // namespace

size_t Parser::htmlCommentLength(std::string_view data) {
  if (data.size() < 5) return 0;
  if (data[0] != '<' || data[1] != '!' || data[2] != '-' || data[3] != '-') return 0;
  // No "-->" after a position where an earlier search failed, in the same buffer.
  const char* end_ptr = data.data() + data.size();
  auto it = comment_fail_.find(end_ptr);
  if (it != comment_fail_.end() && it->second <= data.data() + 3) return 0;
  size_t p = data.find("-->", 3);
  if (p == std::string_view::npos) {
    if (it == comment_fail_.end()) {
      comment_fail_.emplace(end_ptr, data.data() + 3);
    } else if (data.data() + 3 < it->second) {
      it->second = data.data() + 3;
    }
    return 0;
  }
  return p + 3;
}

size_t Parser::html(std::string_view data, Node* parent) {
  size_t k = 1;
  while (k < data.size() && isAlnum(static_cast<unsigned char>(data[k]))) ++k;
  std::string_view tag = data.substr(1, k - 1);
  if (!isBlockTag(tag)) {
    if (size_t s = htmlComment(data, parent); s > 0) return s;
    return htmlHr(data, parent);
  }

  std::string key(tag);
  const char* end_ptr = data.data() + data.size();
  key.append(reinterpret_cast<const char*>(&end_ptr), sizeof(end_ptr));
  auto cached = html_fail_.find(key);
  if (cached != html_fail_.end() && cached->second <= data.data()) return 0;

  size_t i = 1;
  bool found = false;
  while (i < data.size()) {
    ++i;
    while (i < data.size() && !(data[i - 1] == '<' && data[i] == '/')) ++i;
    if (i + 2 + tag.size() >= data.size()) break;
    size_t j = htmlFindEnd(tag, data.substr(i - 1));
    if (j > 0) {
      i += j - 1;
      found = true;
      break;
    }
  }
  if (!found) {
    if (cached == html_fail_.end()) {
      html_fail_.emplace(std::move(key), data.data());
    } else if (data.data() < cached->second) {
      cached->second = data.data();
    }
    return 0;
  }
  Node* h = newNode(NodeKind::HtmlBlock, parent);
  h->literal = data.substr(0, trimNewlines(data, i));
  return i;
}

size_t Parser::htmlFindEnd(std::string_view tag, std::string_view data) const {
  if (data.size() < tag.size() + 3 || data[0] != '<' || data[1] != '/' || data.substr(2, tag.size()) != tag ||
      data[2 + tag.size()] != '>') {
    return 0;
  }
  size_t i = tag.size() + 3;
  size_t skip = isEmpty(data.substr(i));
  if (skip == 0) return 0;
  i += skip;
  if (i >= data.size()) return i;
  skip = isEmpty(data.substr(i));
  if (skip == 0) return 0;  // the closing tag must be followed by a blank line
  return i + skip;
}

// The block data[0, i) when a blank line follows it (the blank line is taken too), or 0.
size_t Parser::htmlBlockBeforeBlank(std::string_view data, size_t i, Node* parent) {
  size_t j = isEmpty(data.substr(i));
  if (j == 0) return 0;
  Node* h = newNode(NodeKind::HtmlBlock, parent);
  h->literal = data.substr(0, trimNewlines(data, i + j));
  return i + j;
}

size_t Parser::htmlComment(std::string_view data, Node* parent) {
  size_t i = htmlCommentLength(data);
  return i == 0 ? 0 : htmlBlockBeforeBlank(data, i, parent);
}

size_t Parser::htmlHr(std::string_view data, Node* parent) {
  if (data.size() < 4) return 0;
  if ((data[1] != 'h' && data[1] != 'H') || (data[2] != 'r' && data[2] != 'R')) return 0;
  if (data[3] != ' ' && data[3] != '/' && data[3] != '>') return 0;
  size_t i = 3;
  while (i < data.size() && data[i] != '>' && data[i] != '\n') ++i;
  if (i < data.size() && data[i] == '>') {
    return htmlBlockBeforeBlank(data, i + 1, parent);
  }
  return 0;
}

}  // namespace davsite::markdown::internal
