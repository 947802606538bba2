// The parser behind Parse: a line-oriented block pass that builds the block tree (text of
// paragraphs, headings and table cells kept as raw content), then an inline pass over each
// such block. One Parser parses one document; it is not thread-safe and not reused.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "markdown/node.h"

namespace davsite::markdown::internal {

class Arena;

// Deepest nesting of block containers (quotes, list items) that is parsed as such; deeper
// content is kept as plain paragraphs. Inline nesting (emphasis, links) has the same kind
// of bound, beyond which text stays literal.
constexpr int kMaxBlockDepth = 32;
constexpr int kMaxInlineDepth = 32;

// Flags of list parsing; the item flags accumulate over the items of one list.
enum ListFlag : unsigned {
  kListOrdered = 1,
  kListDefinition = 2,
  kItemTerm = 4,
  kItemContainsBlock = 8,
  kItemEndOfList = 16,
};

struct Reference {
  std::string_view link;
  std::string_view title;
};

// Where a link points, and where it ends (relative to its '[').
struct LinkTarget {
  std::string_view dest;
  std::string_view title;
  size_t end = 0;
};

class Parser {
 public:
  explicit Parser(Document& doc);
  // Parses src into the document's tree.
  void parse(std::string_view src);

 private:
  // ---- blocks (block_parser.cpp) ----
  void block(std::string_view data, Node* parent, int depth);
  void flatParagraphs(std::string_view data, Node* parent);
  size_t paragraph(std::string_view data, Node* parent, int depth);
  void renderParagraph(std::string_view data, Node* parent);
  size_t prefixHeading(std::string_view data, Node* parent);
  Node* addHeading(Node* parent, int level, std::string_view content, std::string_view id, bool generated);
  size_t code(std::string_view data, Node* parent);
  size_t fencedCodeBlock(std::string_view data, Node* parent, bool render);
  size_t blockMath(std::string_view data, Node* parent);
  size_t isReference(std::string_view data);

  // ---- quotes and lists (block_containers.cpp) ----
  size_t quote(std::string_view data, Node* parent, int depth);
  size_t list(std::string_view data, Node* parent, unsigned flags, int depth);
  size_t listItem(std::string_view data, unsigned& flags, Node* list, int depth);
  // Adds an item of the given flags to list and parses its gathered text; a nested list or
  // code block starts at sublist (0: none).
  void addItem(std::string_view text, size_t sublist, unsigned flags, Node* list, int depth);

  // ---- tables (block_table.cpp) ----
  size_t table(std::string_view data, Node* parent);
  // Returns the size of a table header (the header line and the underline), or 0. With
  // parent set, adds the table and its head row; *table_out receives the table.
  size_t tableHeader(std::string_view data, Node* parent, std::vector<Align>* columns, Node** table_out);
  void tableRow(std::string_view data, const std::vector<Align>& columns, bool header, Node* row);

  // ---- raw HTML blocks (block_html.cpp) ----
  size_t html(std::string_view data, Node* parent);
  size_t htmlComment(std::string_view data, Node* parent);
  size_t htmlHr(std::string_view data, Node* parent);
  size_t htmlBlockBeforeBlank(std::string_view data, size_t i, Node* parent);
  size_t htmlFindEnd(std::string_view tag, std::string_view data) const;
  // Length of an HTML comment "<!-- ... -->" at the start of data, or 0.
  size_t htmlCommentLength(std::string_view data);

  // ---- inlines (inline_parser.cpp, inline_emphasis.cpp, inline_links.cpp) ----
  // Each handler looks at data[offset...]; it returns how many bytes it consumed (0: the
  // byte is ordinary text) and sets *out to a new detached node, or leaves it null when the
  // consumed bytes produce nothing.
  void parseInlines(Node* block);
  void inlines(Node* parent, std::string_view data);
  Node* newText(std::string_view s);
  size_t emphasis(std::string_view data, size_t offset, Node** out);
  size_t helperEmphasis(std::string_view data, char c, bool from_triple, Node** out);
  size_t helperDoubleEmphasis(std::string_view data, char c, bool from_triple, Node** out);
  size_t helperTripleEmphasis(std::string_view data, size_t offset, char c, Node** out);
  long findEmphChar(std::string_view data, char c);
  size_t codeSpan(std::string_view data, size_t offset, Node** out);
  size_t maybeLineBreak(std::string_view data, size_t offset, Node** out);
  size_t escape(std::string_view data, size_t offset, Node** out);
  size_t entity(std::string_view data, size_t offset, Node** out);
  size_t leftAngle(std::string_view data, size_t offset, Node** out);
  size_t link(std::string_view data, size_t offset, Node** out);
  // The steps of link. d starts at the link's '[', txt_end is the index of the ']' that
  // closes its text, i is where the part after the text starts: an inline target just past
  // its '(', a reference just past its second '['. nullopt: no link here.
  std::optional<LinkTarget> inlineTarget(std::string_view d, size_t i);
  std::optional<LinkTarget> referenceTarget(std::string_view d, size_t i, size_t txt_end, bool text_has_nl);
  const Reference* textReference(std::string_view d, size_t txt_end, bool text_has_nl);
  static std::optional<LinkTarget> fromReference(const Reference* ref, size_t end);
  // A new link or image node to target, with text as its text or description.
  Node* linkNode(std::string_view text, bool image, const LinkTarget& target);
  size_t maybeAutoLink(std::string_view data, size_t offset, Node** out);
  size_t math(std::string_view data, size_t offset, Node** out);
  const Reference* findRef(std::string_view id);
  // Counts n bytes of scanning work against this block's budget.
  void charge(size_t n) { used_ += n; }
  // True once this block's budget is spent: the scanning handlers then leave the rest of
  // the block as text, which keeps hostile input linear.
  bool spent() const { return used_ > budget_; }
  // First '>' at or after p, or end; answers a rising series of queries in linear time.
  const char* nextGreater(const char* p, const char* end);

  Node* newNode(NodeKind kind, Node* parent);
  std::string_view keep(std::string_view s);

  Document& doc_;
  Arena& arena_;
  std::unordered_map<std::string, Reference> refs_;
  std::vector<Node*> inline_blocks_;  // nodes whose literal still holds raw inline content
  std::vector<Node*> generated_ids_;  // headings whose id was generated, in order

  // Failed searches for a closing fence or closing HTML tag, keyed by buffer end and
  // marker: a search starting at or after the recorded position fails as well.
  std::unordered_map<std::string, const char*> fence_fail_;
  std::unordered_map<std::string, const char*> html_fail_;
  std::unordered_map<const char*, const char*> comment_fail_;

  // Inline state.
  int inline_depth_ = 0;
  bool inside_link_ = false;
  size_t budget_ = 0;
  size_t used_ = 0;
  const char* block_end_ = nullptr;  // end of the block whose inlines are parsed
  const char* gt_from_ = nullptr;    // nextGreater cache: scanned [gt_from_, gt_at_)
  const char* gt_at_ = nullptr;
  const char* code_fail_[65] = {};  // codeSpan: a run of n backticks found no closer from here
  bool code_fail_set_ = false;
  size_t padded_cells_ = 0;  // table cells added to short rows, bounded per document
  size_t padded_limit_ = 0;
};

}  // namespace davsite::markdown::internal
