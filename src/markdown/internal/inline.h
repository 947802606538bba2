// The inline pass over the raw text of one block (a paragraph, a heading, a table cell):
// one left-to-right scan that turns code spans, escapes, character references, raw HTML,
// autolinks and math into nodes at once, and keeps runs of "*", "_" and "~~" and the
// brackets of links on two stacks. A "]" settles the innermost bracket as a link or image
// (or as text); emphasis is paired over the delimiter stack when a link closes and at the
// end. Every scan either consumes what it scanned or is answered from a cache of earlier
// failures, so the pass is linear in the block's size; a work budget per block stops the
// few scans without such a cache (they leave the rest as text).
#pragma once
#ifndef DAVSITE_INTERNAL_DAVSITE_MARKDOWN
#error "internal to davsite_markdown: include it from the module's own sources only"
#endif

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "internal/arena.h"
#include "markdown/node.h"

namespace davsite::markdown::internal {

struct Reference;
using ReferenceMap = std::unordered_map<std::string, Reference>;

// Where a link points (raw text, as written).
struct LinkTarget {
  std::string_view dest;
  std::string_view title;
};

// Link syntax: each scans s from i and returns the index just past what it matched, or
// std::string_view::npos when nothing matches; *out receives the raw text (escapes and
// references still in it).
// A destination: "<...>" on one line without an unescaped "<" (may be empty), or a run of
// non-space, non-control characters whose parentheses balance (nonempty).
size_t scanLinkDestination(std::string_view s, size_t i, std::string_view* out);
// A title in double quotes, single quotes or parentheses.
size_t scanLinkTitle(std::string_view s, size_t i, std::string_view* out);
// A label "[...]" at s[i]: at most 999 characters, no unescaped bracket inside.
size_t scanLinkLabel(std::string_view s, size_t i, std::string_view* out);

// Text with backslash escapes removed and (when entities is set) character references
// decoded.
std::string unescapeLink(std::string_view s, bool entities);

// Puts a detached node right after another.
void insertNodeAfter(Node* at, Node* n);

class InlineParser {
 public:
  InlineParser(Arena& arena, const ReferenceMap& refs) : arena_(arena), refs_(refs) {}
  InlineParser(const InlineParser&) = delete;
  InlineParser& operator=(const InlineParser&) = delete;

  // Replaces the raw text in block->literal by the block's inline children.
  void parse(Node* block);

 private:
  // A run of "*", "_" or "~~" that may open or close emphasis; its text node holds the
  // markers not yet used.
  struct Delim {
    Node* node;
    int prev;
    int next;
    char c;
    bool can_open;
    bool can_close;
    bool closes_single;  // followed by white space, punctuation or the end
    bool punct_after;    // followed by punctuation
    bool opens_in_word;  // "_" inside a word: pairs only with a closer before punctuation
    size_t length;       // of the run as written
  };
  struct Bracket {
    Node* before;     // the last node when the bracket was seen (null: none)
    size_t pos;       // index of the "[" or "!"
    int delim_below;  // last delimiter when the bracket was seen
    size_t links;     // links made before it: a "[" is inactive once a later link closed
    bool image;
  };
  // A first occurrence of a byte or a string at or after a position, answered for rising
  // positions in linear time overall.
  struct NextCache {
    size_t from = std::string_view::npos;
    size_t at = 0;
  };

  // ---- the scan (inline_parser.cpp) ----
  bool handle(uint8_t handler);
  // A new text node.
  Node* text(std::string_view s) {
    Node* t = arena_.NewNode(NodeKind::Text);
    t->literal = s;
    return t;
  }
  // Appends the running text up to upto as a text node.
  void flush(size_t upto) {
    if (upto > text_beg_) parent_->AppendChild(text(data_.substr(text_beg_, upto - text_beg_)));
  }
  // Appends the running text before start and then node (if any); the scan goes on at end.
  void put(Node* node, size_t start, size_t end) {
    flush(start);
    if (node) parent_->AppendChild(node);
    pos_ = text_beg_ = end;
  }
  bool lineFeed();
  bool backslash();
  bool entity();
  bool codeSpan();
  bool math();
  size_t find(NextCache& cache, size_t from, std::string_view needle);
  void mergeTexts();

  // ---- emphasis (inline_emphasis.cpp) ----
  bool delimiterRun();
  size_t lastCloser(char c) const;
  void processEmphasis(int bottom);
  int insertEmphasis(int opener, int closer);
  void removeDelim(int d);

  // ---- links (inline_links.cpp) ----
  bool openBracket(bool image);
  bool closeBracket();
  size_t bracketTarget(const Bracket& b, size_t close, LinkTarget* target);
  bool cutBracket(const Bracket& b, size_t close, Node** anchor);
  void fillLink(Node* link, const Bracket& b, Node* first, size_t close);
  size_t inlineTarget(size_t i, bool image, LinkTarget* t);
  size_t titleAndClose(size_t k, std::string_view dest, LinkTarget* t);
  size_t spacedTarget(size_t j, LinkTarget* t);
  const Reference* findRef(std::string_view label) const;
  bool bareAutoLink();

  // ---- raw HTML and "<...>" autolinks (inline_html.cpp) ----
  bool leftAngle();
  size_t htmlTag(size_t i);
  size_t angleAutoLink(size_t i, bool* email) const;

  void charge(size_t n) { used_ += n; }
  bool spent() const { return used_ > budget_; }

  Arena& arena_;
  const ReferenceMap& refs_;

  std::string_view data_;
  Node* parent_ = nullptr;
  size_t pos_ = 0;
  size_t text_beg_ = 0;
  size_t budget_ = 0;
  size_t used_ = 0;

  std::vector<Delim> delims_;
  int last_delim_ = -1;
  static constexpr size_t kUnknown = std::string_view::npos - 1;
  std::array<size_t, 3> last_closer_{};  // per marker "*", "_", "~": start of the last closer
  std::array<bool, 3> openers_seen_{};
  size_t last_close_bracket_ = 0;  // index of the last "]" (npos: none; kUnknown: not looked)
  bool split_texts_ = false;       // text may stand in pieces that mergeTexts joins
  size_t anchor_at_ = 0;           // where the last raw "<a ...>" tag starts (npos: none)
  std::vector<Bracket> brackets_;
  size_t links_made_ = 0;
  struct AutoLink {
    size_t pos;
    Node* node;
  };
  std::vector<AutoLink> autolinks_;  // bare autolinks, in order: undone inside a link text

  // Code spans: where the last run of each length starts, once the whole block is scanned.
  std::vector<size_t> backtick_runs_;
  bool backticks_scanned_ = false;

  NextCache dollar_, comment_, pi_, cdata_, gt_, dquote_, squote_;
};

}  // namespace davsite::markdown::internal
