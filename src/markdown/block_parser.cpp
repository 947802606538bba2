// The block pass: reads the text line by line, continues or closes the open blocks, opens
// new ones, and gives each line's text to the innermost open block. Paragraphs, headings
// and table cells keep their text raw for the inline pass.
#include <array>
#include <cstring>

#include "internal/arena.h"
#include "internal/heading_id.h"
#include "internal/parser.h"
#include "internal/scan.h"

namespace davsite::markdown::internal {
namespace {

// Says where push() may attach a new block. Lists take only their own items, the other containers
// anything but such items, and leaf blocks nothing.
bool canContain(NodeKind parent, NodeKind child) {
  switch (parent) {
    case NodeKind::List: return child == NodeKind::ListItem;
    case NodeKind::DefinitionList: return child == NodeKind::DefinitionTerm || child == NodeKind::DefinitionData;
    case NodeKind::Document:
    case NodeKind::BlockQuote:
    case NodeKind::ListItem:
    case NodeKind::DefinitionData:
      return child != NodeKind::ListItem && child != NodeKind::DefinitionTerm && child != NodeKind::DefinitionData;
    default: return false;
  }
}

// The characters a block can start with when it is not indented code: quotes, headings,
// fences, HTML, setext underlines, tables, rules, list markers, definitions and math. A
// line whose text starts with anything else (most prose) opens no block.
constexpr auto kBlockStarters = [] {
  std::array<bool, 256> t{};
  for (unsigned char c : std::string_view(">#`~<=-*_+:$|0123456789")) t[c] = true;
  return t;
}();

}  // namespace

Parser::Parser(Document& doc) : doc_(doc), arena_(doc.arena()) {}

// Normalises the line ends, runs the block pass, then numbers repeated heading ids and parses
// inline text. The buffer needs one byte more than src: no carriage return makes the text longer,
// and a last line feed may be added.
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
  text_ = text;

  open_.clear();
  open_.emplace_back();
  open_.back().node = &doc_.root();
  size_t pos = 0;
  while (pos < text.size()) {
    const void* nl = std::memchr(text.data() + pos, '\n', text.size() - pos);
    size_t e = nl ? static_cast<size_t>(static_cast<const char*>(nl) - text.data()) : text.size();
    // Set before the call because quoteGoesOn() reads ahead from next_line_.
    next_line_ = e < text.size() ? e + 1 : e;
    processLine(text.substr(pos, e - pos));
    pos = next_line_;
  }
  while (open_.size() > 1) popTip();
  finalize(open_.back());

  // Generated ids that repeat get "-1", "-2", ... in document order.
  HeadingIds ids;
  ids.reserve(generated_ids_.size());
  for (Node* h : generated_ids_) h->id = keep(ids.unique(h->id));

  // Inline text waits until every block is closed: closing a paragraph takes out its reference
  // definitions, and a link may stand before its definition.
  for (Node* b : inline_blocks_) parseInlines(b);
}

// ---- position in the line ----

void Parser::findNonspace() {
  // Most calls come back to the same position; its result still holds.
  if (offset_ == scanned_offset_ && column_ == scanned_column_) return;
  // The column is part of the key because a partly used tab moves column_ and leaves offset_ where
  // it is.
  scanned_offset_ = offset_;
  scanned_column_ = column_;
  size_t i = offset_;
  int col = column_;
  while (i < line_.size()) {
    if (line_[i] == ' ') {
      ++i;
      ++col;
    } else if (line_[i] == '\t') {
      col += 4 - (col % 4);
      ++i;
    } else {
      break;
    }
  }
  nonspace_ = i;
  nonspace_col_ = col;
  indent_ = col - column_;
  blank_ = i >= line_.size();
}

// Moves on by count columns or, with columns false, by count characters, a tab then costing one
// whatever its width. A tab wider than the columns asked for is used in part: at column 0 with
// count 2, column_ becomes 2, offset_ stays on the tab and partial_tab_ is set, so the next call
// finds two columns left.
void Parser::advance(size_t count, bool columns) {
  while (count > 0 && offset_ < line_.size()) {
    if (line_[offset_] == '\t') {
      int to_tab = 4 - (column_ % 4);
      if (columns) {
        partial_tab_ = static_cast<size_t>(to_tab) > count;
        size_t step = partial_tab_ ? count : static_cast<size_t>(to_tab);
        column_ += static_cast<int>(step);
        if (!partial_tab_) ++offset_;
        count -= step;
      } else {
        partial_tab_ = false;
        column_ += to_tab;
        ++offset_;
        --count;
      }
    } else {
      partial_tab_ = false;
      ++offset_;
      ++column_;
      --count;
    }
  }
}

// ---- the open blocks ----

Parser::Open& Parser::push(NodeKind kind) {
  // What the line did not continue closes first, or the new block would land inside a block that
  // has ended.
  closeUnmatched();
  while (!canContain(open_.back().node->kind, kind)) popTip();
  Node* parent = open_.back().node;
  open_.emplace_back();
  open_.back().node = newNode(kind, parent);
  matched_ = open_.size() - 1;
  return open_.back();
}

void Parser::closeUnmatched() {
  while (open_.size() - 1 > matched_) popTip();
}

// Moves past the quote marker at nonspace_ and one space or tab after it.
void Parser::skipQuoteMarker() {
  advance(nonspace_ - offset_ + 1, false);
  if (offset_ < line_.size() && (line_[offset_] == ' ' || line_[offset_] == '\t')) {
    // After "> " from column 0, column_ is 2 and gets rounded up to 4, so a tab that follows is
    // four columns wide, not two. A tab right after the marker gives up one column and the rest
    // stays as indent.
    bool space = line_[offset_] == ' ';
    advance(1, true);
    // After "> " a tab counts from the quote's text.
    if (space && !partial_tab_) column_ = (column_ + 3) / 4 * 4;
  }
}

// Finalizes before popping, since the text collected for the block is held in its entry. matched_
// is pulled back so that it does not point past the tip.
void Parser::popTip() {
  finalize(open_.back());
  open_.pop_back();
  if (matched_ >= open_.size()) matched_ = open_.size() - 1;
}

bool Parser::endsWithBlank(const Node* n) {
  while (n) {
    if (n->blank_end) return true;
    n = (n->kind == NodeKind::List || n->kind == NodeKind::ListItem) ? n->last_child : nullptr;
  }
  return false;
}

void Parser::finalizeList(Node* list) {
  bool tight = true;
  for (Node* item = list->first_child; item && tight; item = item->next) {
    // Blank lines count only between things: one after the last item, or after the last block in
    // it, leaves the list tight.
    if (item->blank_end && item->next) tight = false;
    for (Node* sub = item->first_child; sub && tight; sub = sub->next) {
      if (endsWithBlank(sub) && (item->next || sub->next)) tight = false;
    }
  }
  list->tight = tight;
}

void Parser::finalize(Open& b) {
  Node* n = b.node;
  switch (n->kind) {
    case NodeKind::Paragraph: {
      std::string_view kept = keptContent(b);
      size_t used = refDefinitions(kept);
      std::string_view rest = trimWhite(kept.substr(used));
      if (rest.empty()) {
        unlinkNode(n);
      } else {
        n->literal = rest;
        inline_blocks_.push_back(n);
      }
      break;
    }
    case NodeKind::CodeBlock: {
      std::string& t = b.text;
      if (!b.fenced) {
        // Trailing blank lines are not part of an indented block.
        for (;;) {
          while (!t.empty() && t.back() == '\n') t.pop_back();
          size_t nl = t.rfind('\n');
          std::string_view last = std::string_view(t).substr(nl == std::string::npos ? 0 : nl + 1);
          if (!isBlankLine(last) || t.empty()) break;
          t.resize(nl == std::string::npos ? 0 : nl);
        }
        if (!t.empty()) t.push_back('\n');
      }
      n->literal = keep(t);
      break;
    }
    case NodeKind::HtmlBlock: {
      std::string_view t = b.text;
      while (!t.empty() && t.back() == '\n') t.remove_suffix(1);
      n->literal = keep(t);
      break;
    }
    case NodeKind::MathBlock:
      if (!b.fenced) {
        // Never closed: the text stays a paragraph.
        n->kind = NodeKind::Paragraph;
        n->literal = trimWhite(keep("$$" + b.text));
        inline_blocks_.push_back(n);
      } else {
        n->literal = keep(b.text);
      }
      break;
    case NodeKind::List: finalizeList(n); break;
    case NodeKind::DefinitionData:
      // Loose when a blank line stands between two of its blocks.
      for (Node* sub = n->first_child; sub && n->tight; sub = sub->next) {
        if (endsWithBlank(sub) && sub->next) n->tight = false;
      }
      break;
    default: break;
  }
}

// A paragraph first gathers run, a view of the source text, and copies nothing while its lines lie
// end to end. A skipped indent or quote marker leaves a gap between the views; own() is then
// called and this line, like later ones, is appended to text.
void Parser::addLineTo(Open& b, bool from_nonspace) {
  size_t from = from_nonspace ? nonspace_ : offset_;
  if (from_nonspace && b.node->kind == NodeKind::Paragraph && b.text.empty()) {
    // The rest of the line with its line feed, which follows every line in the text.
    const size_t start = from < line_.size() ? from : line_.size();
    std::string_view piece(line_.data() + start, line_.size() - start + 1);
    if (b.run.empty()) {
      b.run = piece;
      return;
    }
    if (b.run.data() + b.run.size() == piece.data()) {
      b.run = std::string_view(b.run.data(), b.run.size() + piece.size());
      return;
    }
    b.own();
  }
  // A tab used in part gives its remaining columns as spaces: with column_ at 2 that is 4 - 2 = 2,
  // and the tab itself is skipped.
  if (!from_nonspace && partial_tab_) {
    b.text.append(static_cast<size_t>(4 - column_ % 4), ' ');
    ++from;
  }
  if (from < line_.size()) b.text.append(line_.substr(from));
  b.text.push_back('\n');
}

// ---- one line ----

// A line goes through three phases: it continues the open blocks it can, may open new
// blocks where those end, and gives what is left of it to the innermost open block.
void Parser::processLine(std::string_view line) {
  line_ = line;
  scanned_offset_ = std::string_view::npos;
  offset_ = 0;
  column_ = 0;
  partial_tab_ = false;
  matched_ = 0;

  // 1. The open blocks this line continues.
  if (continueOpenBlocks()) {
    prev_blank_ = false;
    return;
  }

  // 2. New blocks.
  const bool all_matched = matched_ == open_.size() - 1;
  const bool lazy_tip = open_.back().node->kind == NodeKind::Paragraph;
  bool opened = false;
  for (;;) {
    const Opened o = openBlock(lazy_tip && !all_matched);
    if (o == Opened::Nothing) break;
    opened = true;
    if (o == Opened::Line) {
      prev_blank_ = false;
      return;
    }
    if (o == Opened::Leaf) break;
  }

  // 3. The rest of the line.
  addText(opened, lazy_tip);
}

// Phase 1: moves past the prefix of every open block the line continues and sets matched_
// to the innermost one. Returns true when the line is used up (it closed a fence).
bool Parser::continueOpenBlocks() {
  for (size_t i = 1; i < open_.size(); ++i) {
    findNonspace();
    Open& b = open_[i];
    bool goes_on = false;
    switch (b.node->kind) {
      case NodeKind::BlockQuote:
        if (!blank_ && indent_ <= 3 && line_[nonspace_] == '>') {
          skipQuoteMarker();
          goes_on = true;
        } else if (blank_ && quoteGoesOn(i)) {
          goes_on = true;
        }
        break;
      case NodeKind::ListItem:
      case NodeKind::DefinitionData: goes_on = itemGoesOn(b); break;
      case NodeKind::List:
      case NodeKind::DefinitionList:
      case NodeKind::MathBlock: goes_on = true; break;
      case NodeKind::CodeBlock:
        if (b.fenced && !blank_ && indent_ <= 3 && closingFence(line_.substr(nonspace_), b.marker, b.fence_len)) {
          matched_ = i;
          closeUnmatched();
          popTip();
          return true;
        }
        goes_on = codeGoesOn(b);
        break;
      case NodeKind::HtmlBlock: goes_on = b.html_type <= 5 || !blank_; break;
      case NodeKind::Paragraph: goes_on = !blank_; break;
      case NodeKind::Table: goes_on = !blank_ && line_.find('|', offset_) != std::string_view::npos; break;
      default: break;
    }
    if (!goes_on) break;
    matched_ = i;
  }
  return false;
}

// Whether the line goes on in the open list item or definition b, moving past its indent.
bool Parser::itemGoesOn(Open& b) {
  if (blank_) {
    if (!b.node->first_child) return false;
    advance(nonspace_ - offset_, false);
    return true;
  }
  if (indent_ < b.content_col) return false;
  // Text after a blank line goes on in an item or a definition only from the fifth column.
  if (prev_blank_ && b.content_col < 4 && nonspace_col_ < 4 && !insideRawBlock() && !startsNonParagraph()) {
    return false;
  }
  advance(static_cast<size_t>(b.content_col), true);
  return true;
}

// Whether the line goes on in the open code block b (a fence's closing line aside), moving
// past its indent: a fence's own indent, four columns of indented code.
bool Parser::codeGoesOn(Open& b) {
  if (b.fenced) {
    for (int k = b.fence_indent; k > 0 && offset_ < line_.size() && (line_[offset_] == ' ' || line_[offset_] == '\t');
         --k) {
      advance(1, true);
    }
    return true;
  }
  if (indent_ >= 4) {
    advance(4, true);
    return true;
  }
  if (blank_) {
    advance(nonspace_ - offset_, false);
    return true;
  }
  return false;
}

// Phase 2, one step: opens the block that starts at the current position, if any. lazy
// says that the open paragraph is not continued by the line's prefixes, so that what
// follows them can only be a lazy continuation line unless it starts a block that
// interrupts a paragraph.
Parser::Opened Parser::openBlock(bool lazy) {
  NodeKind k = open_[matched_].node->kind;
  if (!isContainer(k) && k != NodeKind::Paragraph) return Opened::Nothing;
  findNonspace();
  if (blank_) return Opened::Nothing;
  const bool indented = indent_ >= 4;
  const bool para = k == NodeKind::Paragraph;
  std::string_view rest = line_.substr(nonspace_);
  const char ch = rest[0];
  if (!indented && !kBlockStarters[static_cast<unsigned char>(ch)]) return Opened::Nothing;
  const bool deep = open_.size() > static_cast<size_t>(kMaxBlockDepth);
  if (!indented && ch == '>' && !deep) {
    skipQuoteMarker();
    push(NodeKind::BlockQuote);
    return Opened::Container;
  }
  if (!indented) {
    if (Opened o = openLeaf(rest, para, lazy); o != Opened::Nothing) return o;
  }
  if (!indented && !deep) {
    if (Opened o = openListItem(rest, para); o != Opened::Nothing) return o;
  }
  if (!indented && ch == ':' && indent_ == 0 && !deep && definitionStart()) return Opened::Container;
  if (!indented && ch == '$' && indent_ == 0 && rest.size() >= 2 && rest[1] == '$' &&
      (rest.size() < 3 || rest[2] != '$') && mathStart(rest)) {
    return Opened::Line;
  }
  if (indented && !(lazy && !para)) {
    advance(4, true);
    push(NodeKind::CodeBlock);
    return Opened::Leaf;
  }
  return Opened::Nothing;
}

// The blocks that hold no other blocks and start before a list item is looked for: ATX
// headings, fences, raw HTML, setext underlines, tables and rules.
Parser::Opened Parser::openLeaf(std::string_view rest, bool para, bool lazy) {
  const char ch = rest[0];
  if (int level = ch == '#' && indent_ == 0 ? atxLevel(rest) : 0; level > 0) {
    push(NodeKind::Heading);
    headingLine(rest, level);
    popTip();
    return Opened::Line;
  }
  std::string_view info;
  if (size_t fl = openingFence(rest, &info); fl > 0) {
    Open& b = push(NodeKind::CodeBlock);
    b.fenced = true;
    b.marker = ch;
    b.fence_len = fl;
    b.fence_indent = indent_;
    b.node->info = info;
    return Opened::Line;
  }
  if (int t = ch == '<' ? htmlBlockStart(rest, !para && !lazy) : 0; t > 0) {
    push(NodeKind::HtmlBlock).html_type = t;
    return Opened::Leaf;
  }
  if (para && (ch == '=' || ch == '-') && setextHeading(rest)) return Opened::Line;
  if (tableStart()) return Opened::Line;
  if (isHRule(rest)) {
    push(NodeKind::HorizontalRule);
    popTip();
    return Opened::Line;
  }
  return Opened::Nothing;
}

// An underline below the open paragraph makes it a heading, unless the paragraph held only
// reference definitions (which are then taken out of it).
bool Parser::setextHeading(std::string_view rest) {
  int level = isUnderlinedHeading(rest);
  if (level == 0) return false;
  Open& p = open_[matched_];
  std::string_view kept = keptContent(p);
  size_t used = refDefinitions(kept);
  std::string_view content = trimWhite(kept.substr(used));
  if (content.empty()) {
    p.own().erase(0, used);
    return false;
  }
  closeUnmatched();
  Node* h = p.node;
  h->kind = NodeKind::Heading;
  addHeading(h, level, content, content, true);
  open_.pop_back();
  matched_ = open_.size() - 1;
  return true;
}

// A list marker opens an item, and a list unless the open one takes the item.
Parser::Opened Parser::openListItem(std::string_view rest, bool para) {
  char marker = 0;
  bool ordered = false;
  size_t ml = listMarker(rest, &marker, &ordered);
  // An empty item does not interrupt a paragraph.
  if (ml == 0 || (para && isBlankLine(rest.substr(ml)))) return Opened::Nothing;
  // Where the item's text starts: after the marker and one to four spaces; an empty first
  // line or five spaces and more leave one.
  const int marker_indent = indent_;
  advance(nonspace_ - offset_ + ml, false);
  const int after_marker = column_;
  findNonspace();
  const bool empty = blank_;
  int content;
  if (empty || indent_ >= 5) {
    content = after_marker + 1;
    if (!empty) advance(1, true);
  } else {
    content = nonspace_col_;
    advance(nonspace_ - offset_, false);
  }
  const int base = after_marker - marker_indent - static_cast<int>(ml);
  closeUnmatched();
  if (open_.back().node->kind == NodeKind::Paragraph) popTip();
  Open& top = open_.back();
  // A change of bullet or delimiter starts another list, unless a blank line lies between
  // the items.
  const bool same =
      top.node->kind == NodeKind::List && top.node->ordered == ordered && (top.marker == marker || prev_blank_);
  if (same) {
    top.marker = marker;
  } else {
    Open& l = push(NodeKind::List);
    l.node->ordered = ordered;
    l.marker = marker;
  }
  push(NodeKind::ListItem).content_col = content - base;
  return empty ? Opened::Leaf : Opened::Container;
}

// Phase 3: what is left of the line after the prefixes and the new blocks goes to the
// innermost open block (a lazy line to the open paragraph), and the blank-line marks that
// decide list looseness are set.
void Parser::addText(bool opened, bool lazy_tip) {
  findNonspace();
  if (!opened && !blank_ && lazy_tip && matched_ < open_.size() - 1) {
    // A lazy continuation line of the open paragraph.
    addLineTo(open_.back(), true);
    prev_blank_ = false;
    return;
  }
  closeUnmatched();
  Open& c = open_.back();
  Node* cn = c.node;
  cn->blank_end = blank_ && cn->kind != NodeKind::BlockQuote && !(cn->kind == NodeKind::CodeBlock && c.fenced) &&
                  !(cn->kind == NodeKind::ListItem && !cn->first_child && opened);
  for (Node* p = cn->parent; p; p = p->parent) p->blank_end = false;
  if (blank_ && cn->last_child) cn->last_child->blank_end = true;
  prev_blank_ = blank_ && !opened;
  switch (cn->kind) {
    case NodeKind::CodeBlock: addLineTo(c, false); break;
    case NodeKind::HtmlBlock:
      addLineTo(c, false);
      if (c.html_type <= 5 && htmlBlockEnds(line_.substr(offset_), c.html_type)) popTip();
      break;
    case NodeKind::MathBlock: mathLine(c, line_.substr(offset_)); break;
    case NodeKind::Table: addTableRow(c); break;
    case NodeKind::Paragraph:
      if (!blank_) addLineTo(c, true);
      break;
    default:
      if (!blank_) addLineTo(push(NodeKind::Paragraph), true);
      break;
  }
}

}  // namespace davsite::markdown::internal
