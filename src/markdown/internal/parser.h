// The parser behind Parse: a line-oriented block pass that builds the block tree (text of
// paragraphs, headings and table cells kept as raw content), then an inline pass over each
// such block. One Parser parses one document; it is not thread-safe and not reused.
#pragma once
#ifndef DAVSITE_INTERNAL_DAVSITE_MARKDOWN
#error "internal to davsite_markdown: include it from the module's own sources only"
#endif

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "internal/arena.h"
#include "internal/inline.h"
#include "markdown/node.h"

namespace davsite::markdown::internal {

class InlineParser;

// Deepest nesting of block containers (quotes, list items) that is parsed as such; deeper
// content is kept as plain paragraphs.
constexpr int kMaxBlockDepth = 32;

// Blocks that hold other blocks.
inline bool isContainer(NodeKind k) {
  return k == NodeKind::Document || k == NodeKind::BlockQuote || k == NodeKind::List || k == NodeKind::ListItem ||
         k == NodeKind::DefinitionList || k == NodeKind::DefinitionData;
}

// Takes n out of its parent's children.
inline void unlinkNode(Node* n) {
  Node* p = n->parent;
  if (n->prev) {
    n->prev->next = n->next;
  } else if (p) {
    p->first_child = n->next;
  }
  if (n->next) {
    n->next->prev = n->prev;
  } else if (p) {
    p->last_child = n->prev;
  }
  n->parent = n->prev = n->next = nullptr;
}

struct Reference {
  std::string_view link;
  std::string_view title;
};

class Parser {
 public:
  explicit Parser(Document& doc);
  // Parses src into the document's tree.
  void parse(std::string_view src);

 private:
  // ---- blocks (block_parser.cpp, block_containers.cpp) ----
  // The block pass reads the text line by line. Each line first continues the open
  // containers it can (quotes, list items, definitions), then may open new blocks, and
  // what is left of it goes to the innermost open block.
  struct Open {
    Node* node = nullptr;
    int content_col = 0;  // ListItem, DefinitionData: the column where the item's text starts
    char marker = 0;      // List: bullet or delimiter; fenced CodeBlock: fence character
    size_t fence_len = 0;
    int fence_indent = 0;
    int html_type = 0;           // HtmlBlock: which start condition opened it
    bool fenced = false;         // CodeBlock
    std::vector<Align> columns;  // Table
    Node* body = nullptr;        // Table
    std::string text;            // Paragraph, CodeBlock, HtmlBlock, MathBlock: content so far
    // Paragraph: its content so far while that is one slice of the source text (lines
    // taken whole, one after another), which saves copying it; text is then empty.
    std::string_view run;
    std::string_view content() const { return text.empty() ? run : std::string_view(text); }
    // The content as a string that may be changed.
    std::string& own() {
      if (!run.empty()) {
        text.assign(run);
        run = {};
      }
      return text;
    }
  };
  // The stack of open blocks. A popped slot is kept and reset when pushed again, so that
  // its text buffer keeps its capacity and most lines append without allocating.
  class OpenStack {
   public:
    size_t size() const { return size_; }
    Open& back() { return slots_[size_ - 1]; }
    const Open& back() const { return slots_[size_ - 1]; }
    Open& operator[](size_t i) { return slots_[i]; }
    const Open& operator[](size_t i) const { return slots_[i]; }
    Open& emplace_back() {
      if (size_ == slots_.size()) return slots_.emplace_back(), slots_[size_++];
      Open& b = slots_[size_++];
      b.node = nullptr;
      b.content_col = 0;
      b.marker = 0;
      b.fence_len = 0;
      b.fence_indent = 0;
      b.html_type = 0;
      b.fenced = false;
      b.columns.clear();
      b.body = nullptr;
      b.text.clear();
      b.run = {};
      return b;
    }
    void pop_back() { --size_; }
    void clear() { size_ = 0; }

   private:
    std::vector<Open> slots_;
    size_t size_ = 0;
  };
  // What one step of opening blocks did: nothing; opened a container (look for more
  // starts after its marker); opened a block that takes the rest of the line; or used the
  // whole line.
  enum class Opened { Nothing, Container, Leaf, Line };
  void processLine(std::string_view line);
  bool continueOpenBlocks();
  bool itemGoesOn(Open& b);
  bool codeGoesOn(Open& b);
  Opened openBlock(bool lazy);
  Opened openLeaf(std::string_view rest, bool para, bool lazy);
  bool setextHeading(std::string_view rest);
  Opened openListItem(std::string_view rest, bool para);
  void addText(bool opened, bool lazy_tip);
  // Column-aware position in the current line.
  void findNonspace();
  void advance(size_t count, bool columns);
  void skipQuoteMarker();
  Open& push(NodeKind kind);
  void closeUnmatched();
  void finalize(Open& b);
  void popTip();
  void addLineTo(Open& b, bool from_nonspace);
  // The block's content where it lives as long as the document: the source text itself,
  // or a copy of the content.
  std::string_view keptContent(const Open& b) { return b.text.empty() ? b.run : keep(b.text); }
  void addTableRow(Open& b);
  bool startsNonParagraph();
  // The innermost open block takes lines as they are (fenced code, raw HTML, math).
  bool insideRawBlock() const;
  bool quoteGoesOn(size_t depth) const;
  Node* splitOffLastLine(Open& c, size_t nl);
  Node* openDefinitionList(Node* parent);
  bool definitionStart();
  bool tableStart();
  bool mathStart(std::string_view rest);
  void mathLine(Open& b, std::string_view l);
  size_t refDefinitions(std::string_view text);
  size_t refDefinition(std::string_view text);
  void headingLine(std::string_view text, int level);
  void addHeading(Node* h, int level, std::string_view content, std::string_view id, bool generated);
  static bool endsWithBlank(const Node* n);
  void finalizeList(Node* list);

  // ---- tables (block_table.cpp) ----
  // Returns the size of a table header (the header line and the underline), or 0; on
  // success columns holds the alignment of each column and has_header whether the first
  // line is a head row (not the underline itself).
  static size_t tableHeader(std::string_view data, std::vector<Align>& columns, bool& has_header);
  // Adds a table to parent, with its head row from the first line of data if has_header.
  Node* addTable(Node* parent, std::string_view data, const std::vector<Align>& columns, bool has_header);
  void tableRow(std::string_view data, const std::vector<Align>& columns, bool header, Node* row);

  // ---- inlines (inline_*.cpp) ----
  // Parses the raw text of a paragraph, heading or cell into its inline children.
  void parseInlines(Node* block);

  Node* newNode(NodeKind kind, Node* parent) {
    Node* n = arena_.NewNode(kind);
    if (parent) parent->AppendChild(n);
    return n;
  }
  std::string_view keep(std::string_view s) { return arena_.Keep(s); }

  Document& doc_;
  Arena& arena_;
  std::unordered_map<std::string, Reference> refs_;
  std::vector<Node*> inline_blocks_;  // nodes whose literal still holds raw inline content
  std::vector<Node*> generated_ids_;  // headings whose id was generated, in order

  // Block state: the open blocks (the document first), the current line and the position
  // in it.
  OpenStack open_;
  std::string_view text_;  // the whole text
  size_t next_line_ = 0;   // where the line after the current one starts in text_
  std::string_view line_;
  size_t offset_ = 0;
  int column_ = 0;
  size_t nonspace_ = 0;
  int nonspace_col_ = 0;
  int indent_ = 0;
  size_t scanned_offset_ = std::string_view::npos;  // the position findNonspace last started at
  int scanned_column_ = 0;
  bool blank_ = false;
  bool partial_tab_ = false;
  bool prev_blank_ = false;              // the line before the current one was blank
  size_t matched_ = 0;                   // open blocks continued by the current line
  const char* no_math_close_ = nullptr;  // no "$$" at or after this point of the text

  std::unique_ptr<InlineParser> inlines_;
  std::string table_scratch_;  // a candidate table header, reused from line to line
  std::vector<Align> table_columns_;
  size_t padded_cells_ = 0;  // table cells added to short rows, bounded per document
  size_t padded_limit_ = 0;
};

}  // namespace davsite::markdown::internal
