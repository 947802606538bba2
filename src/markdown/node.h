// The document tree that Parse builds and RenderHTML walks.
//
// A Document owns every node and every piece of text of one parsed page; nodes refer to
// each other with plain pointers and to their text with string views into storage the
// Document owns, so a tree is valid for as long as its Document lives. A Document is
// move-only. Distinct Documents share nothing and may be used from different threads; one
// Document must not be changed while another thread reads it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace davsite::markdown {

namespace internal {
class Arena;
}

enum class NodeKind : uint8_t {
  // Blocks.
  Document,
  Paragraph,
  Heading,  // level, id
  BlockQuote,
  List,  // ordered, tight
  ListItem,
  DefinitionList,
  DefinitionTerm,
  DefinitionData,  // tight
  CodeBlock,       // literal, info (fenced blocks only)
  HtmlBlock,       // literal
  HorizontalRule,
  MathBlock,  // literal
  Table,
  TableHead,
  TableBody,
  TableRow,
  TableCell,  // header, align
  // Inlines.
  Text,  // literal; line breaks inside a paragraph stay in the text as '\n'
  Emph,
  Strong,
  Del,
  Code,   // literal
  Link,   // link(): destination, title
  Image,  // link(): destination, title, attrs; children hold the description
  Math,   // literal
  Hardbreak,
  HtmlSpan,  // literal
};

// Returns a short name of the kind ("Paragraph", "Text", ...), for tests and logs.
std::string_view KindName(NodeKind kind);

enum class Align : uint8_t { None, Left, Right, Center };

// An extra attribute of an image, written before src without escaping.
struct Attribute {
  std::string name;
  std::string value;
};

// Destination and title of a link or an image, and the extra attributes of an image.
// The destination is kept as written (backslash escapes removed, character references
// still encoded); the renderer decodes and escapes it.
struct LinkData {
  std::string destination;
  std::string title;
  std::vector<Attribute> attrs;
};

struct Node {
  NodeKind kind = NodeKind::Text;
  uint8_t level = 0;          // Heading: 1 to 6
  bool ordered = false;       // List
  bool tight = false;         // List: its items' paragraphs go without p tags; DefinitionData: its own
  bool header = false;        // TableCell in the head row
  bool plain = false;         // Text decoded from a character reference: no smart punctuation
  bool blank_end = false;     // while parsing: the block's last line was blank (list looseness)
  Align align = Align::None;  // TableCell
  Node* parent = nullptr;
  Node* first_child = nullptr;
  Node* last_child = nullptr;
  Node* prev = nullptr;
  Node* next = nullptr;
  std::string_view literal;       // text of Text, Code, CodeBlock, HtmlBlock, HtmlSpan, Math(Block);
                                  // Document: the whole source with line ends made LF
  std::string_view info;          // CodeBlock: info string of a fenced block
  std::string_view id;            // Heading: explicit or generated id, before uniquing
  LinkData* link_data = nullptr;  // Link and Image; null for every other kind

  // REQUIRES: kind is Link or Image.
  LinkData& link() { return *link_data; }
  const LinkData& link() const { return *link_data; }
  std::string& destination() { return link_data->destination; }
  std::string& title() { return link_data->title; }
  std::vector<Attribute>& attrs() { return link_data->attrs; }

  // Appends child as the last child of this node. REQUIRES: child is detached.
  void AppendChild(Node* child) {
    child->parent = this;
    child->prev = last_child;
    child->next = nullptr;
    if (last_child) {
      last_child->next = child;
    } else {
      first_child = child;
    }
    last_child = child;
  }
};

class Document {
 public:
  Document();
  ~Document();
  Document(Document&&) noexcept;
  Document& operator=(Document&&) noexcept;
  Document(const Document&) = delete;
  Document& operator=(const Document&) = delete;

  // The Document node at the top of the tree.
  Node& root() { return *root_; }
  const Node& root() const { return *root_; }

  // Returns a new detached node owned by this document (for hooks that add nodes).
  Node* NewNode(NodeKind kind);
  // Returns a copy of text that lives as long as this document.
  std::string_view Keep(std::string_view text);

  internal::Arena& arena() { return *arena_; }

 private:
  std::unique_ptr<internal::Arena> arena_;
  Node* root_;
};

}  // namespace davsite::markdown
