// The container rules that go beyond matching a prefix: quotes that go on over blank
// lines, the text that after a blank line ends a list item, definition lists, display
// math and headings.
#include "internal/arena.h"
#include "internal/heading_id.h"
#include "internal/parser.h"
#include "internal/scan.h"

namespace davsite::markdown::internal {
namespace {

// Number of quote markers ("> " with up to three spaces before each) that start line.
size_t quoteMarkers(std::string_view line) {
  size_t n = 0;
  size_t i = 0;
  for (;;) {
    size_t j = skipCharN(line, i, ' ', 3);
    if (j >= line.size() || line[j] != '>') return n;
    ++n;
    i = j + 1;
    if (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
  }
}

}  // namespace

// A blank line inside a quote keeps it open when the next line that is not blank is quoted
// as deeply: quotes separated by blank lines are one quote.
bool Parser::quoteGoesOn(size_t depth) const {
  for (size_t i = 1; i <= depth; ++i) {
    if (open_[i].node->kind != NodeKind::BlockQuote) return false;
  }
  size_t p = next_line_;
  while (p < text_.size()) {
    size_t e = lineEnd(text_, p);
    std::string_view l = text_.substr(p, e - p);
    if (!isBlankLine(l)) return quoteMarkers(l) >= depth;
    p = e + 1;
    // Only the first line after the blank ones counts; stop early on long blank runs.
    if (p - next_line_ > 4096) return false;
  }
  return false;
}

bool Parser::insideRawBlock() const {
  const Open& t = open_.back();
  switch (t.node->kind) {
    case NodeKind::CodeBlock: return t.fenced;
    case NodeKind::HtmlBlock: return t.html_type <= 5;
    case NodeKind::MathBlock: return true;
    default: return false;
  }
}

bool Parser::startsNonParagraph() {
  if (indent_ >= 8) return true;
  std::string_view rest = line_.substr(nonspace_);
  char c = rest[0];
  char marker = 0;
  bool ordered = false;
  std::string_view info;
  return c == '>' || atxLevel(rest) > 0 || openingFence(rest, &info) > 0 || htmlBlockStart(rest, false) > 0 ||
         isHRule(rest) || listMarker(rest, &marker, &ordered) > 0 || isDefinitionMarker(rest) || rest.starts_with("$$");
}

// Takes the last line out of the open paragraph c (the tip), nl being the index of the line
// feed before that line: the rest of the paragraph closes, or the paragraph goes when that
// line was all of it (nl is npos). Returns the block that held the paragraph.
Node* Parser::splitOffLastLine(Open& c, size_t nl) {
  closeUnmatched();
  Node* para = c.node;
  Node* parent = para->parent;
  if (nl == std::string_view::npos) {
    open_.pop_back();
    unlinkNode(para);
  } else {
    c.own().resize(nl + 1);
    popTip();
  }
  matched_ = open_.size() - 1;
  return parent;
}

// Opens the definition list that ends parent's children, or else a new one at its end: an
// entry after a blank line goes on in the list before it.
Node* Parser::openDefinitionList(Node* parent) {
  Node* list = parent->last_child;
  if (!list || list->kind != NodeKind::DefinitionList) list = newNode(NodeKind::DefinitionList, parent);
  open_.emplace_back();
  open_.back().node = list;
  matched_ = open_.size() - 1;
  return list;
}

// ": " or ":" and a tab at the start of a line after a term line (the last line of the paragraph before,
// with or without a blank line between) starts a definition.
bool Parser::definitionStart() {
  std::string_view rest = line_.substr(nonspace_);
  if (!isDefinitionMarker(rest)) return false;
  Open& c = open_[matched_];
  if (c.node->kind == NodeKind::DefinitionList) {
    closeUnmatched();
  } else if (c.node->kind == NodeKind::Paragraph) {
    size_t nl;
    std::string_view term = keep(trimWhite(lastLine(c.content(), &nl)));
    Node* list = openDefinitionList(splitOffLastLine(c, nl));
    Node* dt = newNode(NodeKind::DefinitionTerm, list);
    Node* p = newNode(NodeKind::Paragraph, dt);
    p->literal = term;
    inline_blocks_.push_back(p);
  } else if (prev_blank_ && isContainer(c.node->kind) && c.node->last_child &&
             c.node->last_child->kind == NodeKind::Paragraph && matched_ == open_.size() - 1) {
    // A term, a blank line, then the definition: the closed paragraph's last line.
    Node* para = c.node->last_child;
    std::string_view text = para->literal;
    size_t nl = text.rfind('\n');
    Node* parent = c.node;
    Node* dt = arena_.NewNode(NodeKind::DefinitionTerm);
    if (nl == std::string_view::npos) {
      unlinkNode(para);
      dt->AppendChild(para);
    } else {
      para->literal = trimWhite(text.substr(0, nl));
      Node* p = newNode(NodeKind::Paragraph, dt);
      p->literal = trimWhite(text.substr(nl + 1));
      inline_blocks_.push_back(p);
    }
    openDefinitionList(parent)->AppendChild(dt);
  } else {
    return false;
  }
  advance(nonspace_ - offset_ + 2, false);
  // A blank line between the definition and its term or the definition before makes it
  // loose; so does one between its own blocks (see finalize).
  const bool loose = prev_blank_;
  Open& dd = push(NodeKind::DefinitionData);
  dd.content_col = 2;
  dd.node->tight = !loose;
  return true;
}

// "$$" opens display math when a closing "$$" follows somewhere in the text.
bool Parser::mathStart(std::string_view rest) {
  const char* from = rest.data() + 2;
  const char* end = text_.data() + text_.size();
  if (no_math_close_ && from >= no_math_close_) return false;
  std::string_view after(from, static_cast<size_t>(end - from));
  size_t close = after.find("$$");
  if (close == std::string_view::npos) {
    no_math_close_ = from;
    return false;
  }
  mathLine(push(NodeKind::MathBlock), rest.substr(2));
  return true;
}

// A line of the open math block b: a "$$" in it closes the block, and text after that
// opens a paragraph.
void Parser::mathLine(Open& b, std::string_view l) {
  size_t p = l.find("$$");
  if (p == std::string_view::npos) {
    b.text.append(l);
    b.text.push_back('\n');
    return;
  }
  b.text.append(l.substr(0, p));
  b.fenced = true;
  popTip();
  std::string_view tail = l.substr(p + 2);
  if (!isBlankLine(tail)) {
    Open& para = push(NodeKind::Paragraph);
    para.text.assign(tail);
    para.text.push_back('\n');
  }
}

void Parser::addHeading(Node* h, int level, std::string_view content, std::string_view id, bool generated) {
  h->level = static_cast<uint8_t>(level);
  h->literal = content;
  if (generated) {
    h->id = keep(sanitizeHeadingId(id));
    generated_ids_.push_back(h);
  } else {
    h->id = id;
  }
  inline_blocks_.push_back(h);
}

// The text of an ATX heading line: after the run of '#', without a closing run of '#'
// (which must follow a space), with an explicit id "{#id}" taken out.
void Parser::headingLine(std::string_view d, int level) {
  size_t i = skipBlanks(d, static_cast<size_t>(level));
  size_t end = d.size();
  std::string_view id;
  bool explicit_id = false;
  if (size_t j = d.find("{#", i); j != std::string_view::npos) {
    if (size_t k = d.find('}', j); k != std::string_view::npos) {
      id = d.substr(j + 2, k - j - 2);
      explicit_id = true;
      end = j;
    }
  }
  while (end > i && (d[end - 1] == ' ' || d[end - 1] == '\t')) --end;
  // A closing run of '#' goes, even right after a word, unless its first '#' is escaped.
  size_t run = end;
  while (run > i && d[run - 1] == '#') --run;
  if (run == end || run == i || d[run - 1] != '\\' || isBackslashEscaped(d, run - 1)) {
    end = run;
    while (end > i && (d[end - 1] == ' ' || d[end - 1] == '\t')) --end;
  }
  std::string_view content = d.substr(i, end - i);
  const bool generated = !explicit_id || id.empty();
  addHeading(open_.back().node, level, content, generated ? content : id, generated);
}

}  // namespace davsite::markdown::internal
