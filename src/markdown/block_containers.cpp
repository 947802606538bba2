// The container rules that go beyond matching a prefix: quotes that go on over blank
// lines, the text that after a blank line ends a list item, definition lists, display
// math and headings.
#include "markdown/arena.h"
#include "markdown/heading_id.h"
#include "markdown/parser.h"
#include "markdown/scan.h"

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

bool blankLine(std::string_view l) {
  for (char c : l) {
    if (c != ' ' && c != '\t') return false;
  }
  return true;
}

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\n')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n')) s.remove_suffix(1);
  return s;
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
    size_t e = text_.find('\n', p);
    if (e == std::string_view::npos) e = text_.size();
    std::string_view l = text_.substr(p, e - p);
    if (!blankLine(l)) return quoteMarkers(l) >= depth;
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
         isHRule(rest) || listMarker(rest, &marker, &ordered) > 0 || (c == ':' && rest.size() > 1 && rest[1] == ' ') ||
         rest.starts_with("$$");
}

// ": " at the start of a line after a term line (the last line of the paragraph before,
// with or without a blank line between) starts a definition.
bool Parser::definitionStart() {
  std::string_view rest = line_.substr(nonspace_);
  if (rest.size() < 2 || (rest[1] != ' ' && rest[1] != '\t')) return false;
  Open& c = open_[matched_];
  Node* list = nullptr;
  if (c.node->kind == NodeKind::DefinitionList) {
    closeUnmatched();
  } else if (c.node->kind == NodeKind::Paragraph) {
    closeUnmatched();
    std::string_view text = c.content();
    while (!text.empty() && text.back() == '\n') text.remove_suffix(1);
    size_t nl = text.rfind('\n');
    std::string_view term = keep(trimmed(nl == std::string_view::npos ? text : text.substr(nl + 1)));
    Node* para = c.node;
    Node* parent = para->parent;
    if (nl == std::string_view::npos) {
      // The paragraph is the term alone.
      open_.pop_back();
      unlinkNode(para);
    } else {
      c.own().resize(nl + 1);
      popTip();
    }
    matched_ = open_.size() - 1;
    Node* last = parent->last_child;
    if (last && last->kind == NodeKind::DefinitionList) {
      list = last;
      list->tight = false;
    } else {
      list = newNode(NodeKind::DefinitionList, parent);
      list->tight = true;
    }
    open_.emplace_back();
    open_.back().node = list;
    matched_ = open_.size() - 1;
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
      para->literal = trimmed(text.substr(0, nl));
      Node* p = newNode(NodeKind::Paragraph, dt);
      p->literal = trimmed(text.substr(nl + 1));
      inline_blocks_.push_back(p);
    }
    Node* last = parent->last_child;
    if (last && last->kind == NodeKind::DefinitionList) {
      list = last;
    } else {
      list = newNode(NodeKind::DefinitionList, parent);
    }
    list->tight = false;
    list->AppendChild(dt);
    open_.emplace_back();
    open_.back().node = list;
    matched_ = open_.size() - 1;
  } else {
    return false;
  }
  advance(nonspace_ - offset_ + 2, false);
  push(NodeKind::DefinitionData).content_col = 2;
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
  Open& b = push(NodeKind::MathBlock);
  std::string_view same_line = rest.substr(2);
  size_t p = same_line.find("$$");
  if (p == std::string_view::npos) {
    b.text.assign(same_line);
    b.text.push_back('\n');
    return true;
  }
  b.text.assign(same_line.substr(0, p));
  b.fenced = true;
  popTip();
  std::string_view tail = same_line.substr(p + 2);
  if (!blankLine(tail)) {
    Open& para = push(NodeKind::Paragraph);
    para.text.assign(tail);
    para.text.push_back('\n');
  }
  return true;
}

void Parser::mathLine(Open& b) {
  std::string_view l = line_.substr(offset_ < line_.size() ? offset_ : line_.size());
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
  if (!blankLine(tail)) {
    Open& para = push(NodeKind::Paragraph);
    para.text.assign(tail);
    para.text.push_back('\n');
  }
}

Node* Parser::addHeading(Node* parent, int level, std::string_view content, std::string_view id, bool generated) {
  Node* h = parent;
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

// The text of an ATX heading line: after the run of '#', without a closing run of '#'
// (which must follow a space), with an explicit id "{#id}" taken out.
void Parser::headingLine(std::string_view d) {
  Node* h = open_.back().node;
  const int level = atxLevel(d);
  size_t i = static_cast<size_t>(level);
  while (i < d.size() && (d[i] == ' ' || d[i] == '\t')) ++i;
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
  if (explicit_id && !id.empty()) {
    addHeading(h, level, content, id, false);
  } else {
    addHeading(h, level, content, content, true);
  }
}

}  // namespace davsite::markdown::internal
