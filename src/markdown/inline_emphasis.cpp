// Emphasis ("*" or "_"), strong emphasis (doubled) and strikethrough ("~~") by delimiter
// runs: a run may open when it is left-flanking and close when it is right-flanking (for
// "_" with the extra conditions that keep it from working inside words), and closers are
// paired with the nearest fitting opener below them. Two rules of the site's dialect sit
// on top: a single marker closes only before white space, punctuation or the end, so
// 2*3*4 stays literal; and a "_" inside a word may still open when its closer stands
// before punctuation ("word_trailing_."). A run of three closing a run of three gives
// strong emphasis around emphasis.
#include <string.h>

#include <array>

#include "internal/arena.h"
#include "internal/chars.h"
#include "internal/inline.h"
#include "internal/parser.h"
#include "internal/scan.h"

namespace davsite::markdown::internal {
namespace {

enum class CharClass : uint8_t { Space, Punct, Other };

bool isUnicodeSpace(char32_t cp) {
  return cp == 0xA0 || cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) || cp == 0x202F || cp == 0x205F || cp == 0x3000;
}

CharClass classify(char32_t cp) {
  if (cp < 0x80) {
    unsigned char c = static_cast<unsigned char>(cp);
    if (isSpace(c)) return CharClass::Space;
    return isPunct(c) ? CharClass::Punct : CharClass::Other;
  }
  if (isUnicodeSpace(cp)) return CharClass::Space;
  return isUnicodeAlnum(cp) ? CharClass::Other : CharClass::Punct;
}

// The class of the character that ends just before i (the start counts as white space).
CharClass classBefore(std::string_view d, size_t i) {
  if (i == 0) return CharClass::Space;
  if (static_cast<unsigned char>(d[i - 1]) < 0x80) return classify(static_cast<unsigned char>(d[i - 1]));
  size_t b = i - 1;
  for (int k = 0; k < 3 && b > 0 && (static_cast<unsigned char>(d[b]) & 0xC0) == 0x80; ++k) --b;
  size_t j = b;
  char32_t cp = decodeUtf8(d, j);
  return classify(j == i ? cp : 0xFFFD);  // not a whole character: count it as punctuation
}

CharClass classAt(std::string_view d, size_t i) {
  if (i >= d.size()) return CharClass::Space;
  if (static_cast<unsigned char>(d[i]) < 0x80) return classify(static_cast<unsigned char>(d[i]));
  return classify(decodeUtf8(d, i));
}

}  // namespace

namespace {

// How a run of markers at [start, end) stands between its neighbours.
struct Flanking {
  CharClass before;
  CharClass after;
  bool left;
  bool right;
};

Flanking flanking(std::string_view d, size_t start, size_t end) {
  Flanking f{classBefore(d, start), classAt(d, end), false, false};
  f.left = f.after != CharClass::Space && (f.after != CharClass::Punct || f.before != CharClass::Other);
  f.right = f.before != CharClass::Space && (f.before != CharClass::Punct || f.after != CharClass::Other);
  return f;
}

bool canClose(char c, const Flanking& f) {
  return c == '_' ? f.right && (!f.left || f.after == CharClass::Punct) : f.right;
}

size_t markerIndex(char c) { return c == '*' ? 0 : c == '_' ? 1 : 2; }

}  // namespace

// Where the last run of marker c that could close starts (npos: none), found from the end
// of the block: a run that can only open and has no such run after it never pairs, and
// needs no node of its own.
size_t InlineParser::lastCloser(char c) const {
  size_t i = data_.size();
  while (i > 0) {
    const void* q = memrchr(data_.data(), c, i);
    if (!q) break;
    size_t end = static_cast<size_t>(static_cast<const char*>(q) - data_.data()) + 1;
    size_t start = end;
    while (start > 0 && data_[start - 1] == c) --start;
    if ((c != '~' || end - start == 2) && canClose(c, flanking(data_, start, end))) return start;
    i = start;
  }
  return std::string_view::npos;
}

bool InlineParser::delimiterRun() {
  const size_t start = pos_;
  const char c = data_[start];
  const size_t end = skipChar(data_, start, c);
  const size_t len = end - start;
  pos_ = end;  // unless a node is made below, the run stays in the text
  if (c == '~' && len != 2) return true;
  const Flanking f = flanking(data_, start, end);
  Delim d{};
  d.c = c;
  d.length = len;
  d.closes_single = f.after != CharClass::Other;
  d.punct_after = f.after == CharClass::Punct && end < data_.size();
  d.can_close = canClose(c, f);
  if (c == '_') {
    d.can_open = f.left && (!f.right || f.before == CharClass::Punct);
    if (f.left && f.right && !d.can_open) d.can_open = d.opens_in_word = true;
  } else {
    d.can_open = f.left;
  }
  const size_t m = markerIndex(c);
  if (last_closer_[m] == kUnknown) last_closer_[m] = lastCloser(c);
  const bool may_close = d.can_close && openers_seen_[m];
  const bool may_open = d.can_open && last_closer_[m] != std::string_view::npos && last_closer_[m] > start;
  if (!may_close && !may_open) return true;
  if (d.can_open) openers_seen_[m] = true;
  split_texts_ = true;
  Node* t = text(data_.substr(start, len));
  put(t, start, end);
  d.node = t;
  d.prev = last_delim_;
  d.next = -1;
  delims_.push_back(d);
  int idx = static_cast<int>(delims_.size()) - 1;
  if (last_delim_ >= 0) delims_[last_delim_].next = idx;
  last_delim_ = idx;
  return true;
}

void InlineParser::removeDelim(int d) {
  Delim& x = delims_[d];
  if (x.prev >= 0) delims_[x.prev].next = x.next;
  if (x.next >= 0) {
    delims_[x.next].prev = x.prev;
  } else {
    last_delim_ = x.prev;
  }
}

namespace {

// Index into the lower bounds of the opener search: closers of one kind that found no
// opener need not look below the same point again.
size_t bottomIndex(char c, bool can_open, size_t length) {
  if (c == '~') return 12;
  return (c == '_' ? 6 : 0) + (can_open ? 3 : 0) + length % 3;
}

}  // namespace

// Pairs the delimiters above bottom (an index into delims_; -1: all of them) and removes
// them from the stack.
void InlineParser::processEmphasis(int bottom) {
  std::array<int, 13> openers_bottom;
  openers_bottom.fill(bottom);
  int closer = last_delim_;
  int first = -1;
  while (closer > bottom) {
    first = closer;
    closer = delims_[closer].prev;
  }
  closer = first;
  while (closer >= 0) {
    Delim& cl = delims_[closer];
    if (!cl.can_close) {
      closer = cl.next;
      continue;
    }
    const size_t bi = bottomIndex(cl.c, cl.can_open, cl.length);
    int opener = cl.prev;
    bool found = false;
    while (opener > bottom && opener > openers_bottom[bi]) {
      const Delim& op = delims_[opener];
      if (op.can_open && op.c == cl.c) {
        if (cl.c == '~') {
          found = true;
          break;
        }
        const bool rule_of_three =
            (cl.can_open || op.can_close) && cl.length % 3 != 0 && (op.length + cl.length) % 3 == 0;
        const size_t op_left = op.node->literal.size();
        const size_t cl_left = cl.node->literal.size();
        const bool single = op_left < 2 || cl_left < 2;
        if (!rule_of_three && !(single && !cl.closes_single) && !(op.opens_in_word && !cl.punct_after)) {
          found = true;
          break;
        }
      }
      opener = op.prev;
    }
    if (found) {
      closer = insertEmphasis(opener, closer);
      continue;
    }
    const int old = closer;
    closer = cl.next;
    openers_bottom[bi] = delims_[old].prev;
    if (!delims_[old].can_open) removeDelim(old);
  }
  while (last_delim_ > bottom) removeDelim(last_delim_);
}

// Wraps the nodes between an opener and a closer in emphasis; returns the closer to go on
// with (the same one while it has markers left).
int InlineParser::insertEmphasis(int opener, int closer) {
  Delim& op = delims_[opener];
  Delim& cl = delims_[closer];
  Node* op_node = op.node;
  Node* cl_node = cl.node;
  const size_t op_left = op_node->literal.size();
  const size_t cl_left = cl_node->literal.size();
  size_t use = op_left >= 2 && cl_left >= 2 ? 2 : 1;
  // "***a***": emphasis inside strong emphasis.
  if (op.length == 3 && cl.length == 3 && op_left == 3 && cl_left == 3) use = 1;
  NodeKind kind = cl.c == '~' ? NodeKind::Del : use == 2 ? NodeKind::Strong : NodeKind::Emph;
  if (cl.c == '~') use = 2;
  op_node->literal = op_node->literal.substr(0, op_left - use);
  cl_node->literal = cl_node->literal.substr(use);

  for (int d = cl.prev; d != opener && d >= 0;) {
    int prev = delims_[d].prev;
    removeDelim(d);
    d = prev;
  }
  Node* em = arena_.NewNode(kind);
  for (Node* t = op_node->next; t && t != cl_node;) {
    Node* next = t->next;
    unlinkNode(t);
    em->AppendChild(t);
    t = next;
  }
  insertNodeAfter(op_node, em);
  if (op_node->literal.empty()) {
    unlinkNode(op_node);
    removeDelim(opener);
  }
  if (cl_node->literal.empty()) {
    unlinkNode(cl_node);
    int next = delims_[closer].next;
    removeDelim(closer);
    return next;
  }
  return closer;
}

}  // namespace davsite::markdown::internal
