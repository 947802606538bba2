// The parser behind Parse: a line-oriented block pass that builds the block tree (text of
// paragraphs, headings and table cells kept as raw content), then an inline pass over each
// such block. One Parser parses one document; it is not thread-safe and not reused.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "markdown/inline.h"
#include "markdown/node.h"

namespace davsite::markdown::internal {

class Arena;
class InlineParser;

// Deepest nesting of block containers (quotes, list items) that is parsed as such; deeper
// content is kept as plain paragraphs.
constexpr int kMaxBlockDepth = 32;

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

  // ---- inlines (inline_*.cpp) ----
  // Parses the raw text of a paragraph, heading or cell into its inline children.
  void parseInlines(Node* block);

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

  std::unique_ptr<InlineParser> inlines_;
  size_t padded_cells_ = 0;  // table cells added to short rows, bounded per document
  size_t padded_limit_ = 0;
};

}  // namespace davsite::markdown::internal
