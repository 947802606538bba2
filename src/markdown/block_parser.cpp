// The block pass: the main loop over block starts, paragraphs (which also find underlined
// headings, definition terms and reference definitions), headings, code blocks and math.
#include <cstring>

#include "markdown/arena.h"
#include "markdown/heading_id.h"
#include "markdown/parser.h"
#include "markdown/scan.h"

namespace davsite::markdown::internal {

Parser::Parser(Document& doc) : doc_(doc), arena_(doc.arena()) {}

Node* Parser::newNode(NodeKind kind, Node* parent) {
  Node* n = arena_.NewNode(kind);
  if (parent) parent->AppendChild(n);
  return n;
}

std::string_view Parser::keep(std::string_view s) { return arena_.Keep(s); }

void Parser::parse(std::string_view src) {
  // Line ends: CR LF and lone CR read as LF; the text always ends with a line feed.
  char* buf = arena_.NewBuffer(src.size() + 1);
  size_t n = 0;
  size_t i = 0;
  while (i < src.size()) {
    const void* cr = std::memchr(src.data() + i, '\r', src.size() - i);
    size_t stop = cr ? static_cast<size_t>(static_cast<const char*>(cr) - src.data()) : src.size();
    std::memcpy(buf + n, src.data() + i, stop - i);
    n += stop - i;
    i = stop;
    if (i < src.size()) {
      if (i + 1 >= src.size() || src[i + 1] != '\n') buf[n++] = '\n';
      ++i;
    }
  }
  if (n > 0 && buf[n - 1] != '\n') buf[n++] = '\n';
  std::string_view text(buf, n);
  doc_.root().literal = text;
  padded_limit_ = 65536 + 2 * n;

  block(text, &doc_.root(), 0);

  // Generated ids that repeat get "-1", "-2", ... in document order.
  HeadingIds ids;
  ids.reserve(generated_ids_.size());
  for (Node* h : generated_ids_) h->id = keep(ids.unique(h->id));

  for (Node* b : inline_blocks_) parseInlines(b);
}

void Parser::block(std::string_view data, Node* parent, int depth) {
  if (depth > kMaxBlockDepth) {
    flatParagraphs(data, parent);
    return;
  }
  while (!data.empty()) {
    size_t i = 0;
    if (isPrefixHeading(data)) {
      i = prefixHeading(data, parent);
    } else if (data[0] == '<' && (i = html(data, parent)) > 0) {
    } else if ((i = isEmpty(data)) > 0) {
    } else if (codePrefix(data) > 0) {
      i = code(data, parent);
    } else if ((i = fencedCodeBlock(data, parent, true)) > 0) {
    } else if (isHRule(data)) {
      newNode(NodeKind::HorizontalRule, parent);
      i = skipUntilChar(data, 0, '\n');
    } else if (quotePrefix(data) > 0) {
      i = quote(data, parent, depth);
    } else if ((i = table(data, parent)) > 0) {
    } else if (uliPrefix(data) > 0) {
      i = list(data, parent, 0, depth);
    } else if (oliPrefix(data) > 0) {
      i = list(data, parent, kListOrdered, depth);
    } else if (dliPrefix(data) > 0) {
      i = list(data, parent, kListDefinition, depth);
    } else if ((i = blockMath(data, parent)) > 0) {
    } else {
      i = paragraph(data, parent, depth);
    }
    if (i == 0) {
      // Never stall: take the line as a paragraph.
      i = nextLine(data, 0);
      renderParagraph(data.substr(0, i), parent);
    }
    data.remove_prefix(i < data.size() ? i : data.size());
  }
}

void Parser::flatParagraphs(std::string_view data, Node* parent) {
  size_t start = 0;
  size_t i = 0;
  while (i < data.size()) {
    size_t e = nextLine(data, i);
    if (isEmpty(data.substr(i, e - i)) > 0) {
      renderParagraph(data.substr(start, i - start), parent);
      start = e;
    }
    i = e;
  }
  renderParagraph(data.substr(start), parent);
}

void Parser::renderParagraph(std::string_view data, Node* parent) {
  if (data.empty()) return;
  size_t beg = skipChar(data, 0, ' ');
  size_t end = data.size();
  if (data[end - 1] == '\n') --end;
  while (end > beg && data[end - 1] == ' ') --end;
  Node* p = newNode(NodeKind::Paragraph, parent);
  p->literal = data.substr(beg, end > beg ? end - beg : 0);
  inline_blocks_.push_back(p);
}

size_t Parser::paragraph(std::string_view data, Node* parent, int depth) {
  size_t prev = 0, line = 0, i = 0;
  const size_t n = data.size();
  while (i < n) {
    prev = line;
    std::string_view current = data.substr(i);
    line = i;

    if (size_t r = isReference(current); r > 0) {
      renderParagraph(data.substr(0, i), parent);
      return i + r;
    }

    if (size_t e = isEmpty(current); e > 0) {
      // A blank line and then ':' makes the previous line a definition term.
      if (i + 1 < n && data[i + 1] == ':') {
        renderParagraph(data.substr(0, prev), parent);
        return prev + list(data.substr(prev), parent, kListDefinition, depth);
      }
      renderParagraph(data.substr(0, i), parent);
      return i + e;
    }

    if (i > 0) {
      if (int level = isUnderlinedHeading(current); level > 0) {
        renderParagraph(data.substr(0, prev), parent);
        size_t eol = i - 1;
        size_t b = prev;
        while (b < eol && data[b] == ' ') ++b;
        while (eol > b && data[eol - 1] == ' ') --eol;
        std::string_view content = data.substr(b, eol - b);
        addHeading(parent, level, content, content, true);
        while (i < n && data[i] != '\n') ++i;
        return i;
      }
    }

    size_t nl = data.find('\n', i);
    if (isPrefixHeading(current) || isHRule(current) || quotePrefix(current) > 0 ||
        fencedCodeBlock(current, nullptr, false) > 0 || tableHeader(current, nullptr, nullptr, nullptr) > 0) {
      renderParagraph(data.substr(0, i), parent);
      return i;
    }

    if (dliPrefix(current) > 0) {
      renderParagraph(data.substr(0, prev), parent);
      return prev + list(data.substr(prev), parent, kListDefinition, depth);
    }

    // Lists and indented code may start right after a paragraph line.
    if (uliPrefix(current) > 0 || oliPrefix(current) > 0 || codePrefix(current) > 0) {
      renderParagraph(data.substr(0, i), parent);
      return i;
    }

    i = nl == std::string_view::npos ? n : nl + 1;
  }
  renderParagraph(data.substr(0, i), parent);
  return i;
}

Node* Parser::addHeading(Node* parent, int level, std::string_view content, std::string_view id, bool generated) {
  Node* h = newNode(NodeKind::Heading, parent);
  h->level = static_cast<uint8_t>(level);
  h->literal = content;
  if (generated) {
    h->id = keep(sanitizeHeadingId(id));
    generated_ids_.push_back(h);
  } else {
    h->id = id;
  }
  inline_blocks_.push_back(h);
  return h;
}

size_t Parser::prefixHeading(std::string_view data, Node* parent) {
  size_t level = skipChar(data, 0, '#');
  size_t i = skipChar(data, level, ' ');
  size_t end = skipUntilChar(data, i, '\n');
  size_t skip = end;
  std::string_view id;
  bool explicit_id = false;
  // An explicit id: "{#id}" on the heading line.
  size_t j = i;
  while (j + 1 < end && (data[j] != '{' || data[j + 1] != '#')) ++j;
  if (j + 1 < end) {
    size_t k = j + 1;
    while (k < end && data[k] != '}') ++k;
    if (k < end) {
      id = data.substr(j + 2, k - j - 2);
      explicit_id = true;
      end = j;
      skip = k + 1;
      while (end > 0 && data[end - 1] == ' ') --end;
    }
  }
  while (end > 0 && data[end - 1] == '#') {
    if (isBackslashEscaped(data, end - 1)) break;
    --end;
  }
  while (end > 0 && data[end - 1] == ' ') --end;
  if (end > i) {
    std::string_view content = data.substr(i, end - i);
    if (explicit_id && !id.empty()) {
      addHeading(parent, static_cast<int>(level), content, id, false);
    } else {
      addHeading(parent, static_cast<int>(level), content, content, true);
    }
  }
  return skip;
}

size_t Parser::code(std::string_view data, Node* parent) {
  std::string work;
  size_t i = 0;
  while (i < data.size()) {
    size_t beg = i;
    i = nextLine(data, i);
    std::string_view ln = data.substr(beg, i - beg);
    bool blank = isEmpty(ln) > 0;
    if (size_t pre = codePrefix(ln); pre > 0) {
      beg += pre;
    } else if (!blank) {
      i = beg;
      break;
    }
    if (blank) {
      work.push_back('\n');
    } else {
      work.append(data.substr(beg, i - beg));
    }
  }
  while (!work.empty() && work.back() == '\n') work.pop_back();
  work.push_back('\n');
  Node* c = newNode(NodeKind::CodeBlock, parent);
  c->literal = keep(work);
  return i;
}

size_t Parser::fencedCodeBlock(std::string_view data, Node* parent, bool render) {
  std::string_view info;
  char mc = 0;
  size_t ml = 0;
  size_t beg = isFenceLine(data, &info, 0, 0, &mc, &ml);
  if (beg == 0 || beg >= data.size()) return 0;

  // A search for this marker that failed from an earlier line fails from here as well.
  // The key (buffer end, six bytes of the marker length, marker character) fits in a
  // string without an allocation of its own.
  std::string key;
  {
    const char* end_ptr = data.data() + data.size();
    key.resize(sizeof(end_ptr) + 7);
    std::memcpy(key.data(), &end_ptr, sizeof(end_ptr));
    for (size_t b = 0; b < 6; ++b) key[sizeof(end_ptr) + b] = static_cast<char>((ml >> (8 * b)) & 0xff);
    key[sizeof(end_ptr) + 6] = mc;
  }
  if (auto it = fence_fail_.find(key); it != fence_fail_.end() && it->second <= data.data() + beg) {
    return 0;
  }

  const size_t content_start = beg;
  size_t content_end = beg;
  for (;;) {
    char c2 = 0;
    size_t l2 = 0;
    size_t fence_end = isFenceLine(data.substr(beg), nullptr, mc, ml, &c2, &l2);
    if (fence_end != 0) {
      content_end = beg;
      beg += fence_end;
      break;
    }
    size_t end = skipUntilChar(data, beg, '\n') + 1;
    if (end >= data.size()) {
      const char* from = data.data() + content_start;
      auto [it, inserted] = fence_fail_.emplace(key, from);
      if (!inserted && from < it->second) it->second = from;
      return 0;
    }
    beg = end;
  }
  if (render) {
    Node* c = newNode(NodeKind::CodeBlock, parent);
    c->info = info;
    c->literal = data.substr(content_start, content_end - content_start);
  }
  return beg;
}

size_t Parser::blockMath(std::string_view data, Node* parent) {
  if (data.size() <= 4 || data[0] != '$' || data[1] != '$' || data[2] == '$') return 0;
  size_t end = 2;
  for (;;) {
    size_t p = data.find('$', end);
    if (p == std::string_view::npos || p + 1 >= data.size()) return 0;
    if (data[p + 1] == '$') {
      end = p;
      break;
    }
    end = p + 1;
  }
  Node* m = newNode(NodeKind::MathBlock, parent);
  m->literal = data.substr(2, end - 2);
  return end + 2;
}

size_t Parser::isReference(std::string_view data) {
  if (data.size() < 4) return 0;
  size_t i = skipCharN(data, 0, ' ', 3);
  if (data[i] != '[') return 0;
  ++i;
  size_t id_off = i;
  while (i < data.size() && data[i] != '\n' && data[i] != ']') ++i;
  if (i >= data.size() || data[i] != ']') return 0;
  size_t id_end = i;
  if (id_off == id_end) return 0;
  ++i;
  if (i >= data.size() || data[i] != ':') return 0;
  ++i;
  while (i < data.size() && (data[i] == ' ' || data[i] == '\t')) ++i;
  if (i < data.size() && data[i] == '\n') ++i;
  while (i < data.size() && (data[i] == ' ' || data[i] == '\t')) ++i;
  if (i >= data.size()) return 0;

  // The destination: a word, optionally in angle brackets.
  if (data[i] == '<') ++i;
  size_t link_off = i;
  while (i < data.size() && data[i] != ' ' && data[i] != '\t' && data[i] != '\n') {
    ++i;
  }
  size_t link_end = i;
  if (link_end < data.size() && link_off < link_end && data[link_off] == '<' && data[link_end - 1] == '>') {
    ++link_off;
    --link_end;
  }
  if (link_off > 0 && data[link_off - 1] == '<' && link_end > link_off && data[link_end - 1] == '>') {
    --link_end;
  }
  while (i < data.size() && (data[i] == ' ' || data[i] == '\t')) ++i;
  if (i < data.size() && data[i] != '\n' && data[i] != '\'' && data[i] != '"' && data[i] != '(') {
    return 0;
  }
  size_t line_end = 0;
  if (i >= data.size() || data[i] == '\n') line_end = i;
  size_t title_off = 0, title_end = 0;
  if (line_end > 0) {
    i = line_end + 1;
    while (i < data.size() && (data[i] == ' ' || data[i] == '\t')) ++i;
  }
  // An optional title in quotes or parentheses, alone or at the end of the line.
  if (i + 1 < data.size() && (data[i] == '\'' || data[i] == '"' || data[i] == '(')) {
    ++i;
    title_off = i;
    while (i < data.size() && data[i] != '\n') ++i;
    title_end = i;
    --i;
    while (i > title_off && (data[i] == ' ' || data[i] == '\t')) --i;
    if (i > title_off && (data[i] == '\'' || data[i] == '"' || data[i] == ')')) {
      line_end = title_end;
      title_end = i;
    } else {
      title_off = title_end = 0;
    }
  }
  if (line_end == 0) return 0;

  std::string id = normalizeLabel(data.substr(id_off, id_end - id_off));
  Reference ref{data.substr(link_off, link_end - link_off), data.substr(title_off, title_end - title_off)};
  refs_.insert_or_assign(std::move(id), ref);
  return line_end;
}

}  // namespace davsite::markdown::internal
