/*
 * Supplies the memory behind a document and the names of node kinds. An arena takes chunks from a
 * small per-thread cache, or from the heap, and gives them back when destroyed. A Document owns
 * one arena and passes node creation and text copies on to it.
 */
#include "markdown/node.h"

#include "internal/arena.h"

namespace davsite::markdown {
namespace internal {

const Node kBlankNode{};

namespace {

// Chunks freed by arenas of this thread, kept warm for the next document (bounded).
// Documents destroyed after the thread's cache (at thread or program exit) free directly.
thread_local bool chunk_cache_gone = false;
struct ChunkCache {
  std::vector<char*> free;
  ~ChunkCache() {
    // Cached chunks belong to no arena, so they are freed here. The flag is a plain bool, which an
    // arena destroyed later can still test.
    for (char* c : free) delete[] c;
    free.clear();
    chunk_cache_gone = true;
  }
};
thread_local ChunkCache chunk_cache;
constexpr size_t kMaxCachedChunks = 128;

}  // namespace

// Makes a new chunk the current one; the unused rest of the previous chunk is given up.
void Arena::grow(size_t n) {
  if (n > kChunk) {
    chunks_.push_back({new char[n], n});
  } else {
    // A reused chunk still holds old bytes, so arena memory can't be assumed to be zero.
    char* c;
    if (!chunk_cache_gone && !chunk_cache.free.empty()) {
      c = chunk_cache.free.back();
      chunk_cache.free.pop_back();
    } else {
      c = new char[kChunk];  // not zeroed
    }
    chunks_.push_back({c, kChunk});
  }
  cur_ = chunks_.back().data;
  left_ = chunks_.back().size;
}

Arena::~Arena() {
  for (const Chunk& c : chunks_) {
    // Size kChunk identifies an ordinary chunk, because grow gives only larger requests another
    // size. An oversized chunk must stay out of the cache, since grow records whatever it takes
    // from there as kChunk bytes.
    if (c.size == kChunk && !chunk_cache_gone && chunk_cache.free.size() < kMaxCachedChunks) {
      chunk_cache.free.push_back(c.data);
    } else {
      delete[] c.data;
    }
  }
}

}  // namespace internal

std::string_view KindName(NodeKind kind) {
  switch (kind) {
    case NodeKind::Document: return "Document";
    case NodeKind::Paragraph: return "Paragraph";
    case NodeKind::Heading: return "Heading";
    case NodeKind::BlockQuote: return "BlockQuote";
    case NodeKind::List: return "List";
    case NodeKind::ListItem: return "ListItem";
    case NodeKind::DefinitionList: return "DefinitionList";
    case NodeKind::DefinitionTerm: return "DefinitionTerm";
    case NodeKind::DefinitionData: return "DefinitionData";
    case NodeKind::CodeBlock: return "CodeBlock";
    case NodeKind::HtmlBlock: return "HtmlBlock";
    case NodeKind::HorizontalRule: return "HorizontalRule";
    case NodeKind::MathBlock: return "MathBlock";
    case NodeKind::Table: return "Table";
    case NodeKind::TableHead: return "TableHead";
    case NodeKind::TableBody: return "TableBody";
    case NodeKind::TableRow: return "TableRow";
    case NodeKind::TableCell: return "TableCell";
    case NodeKind::Text: return "Text";
    case NodeKind::Emph: return "Emph";
    case NodeKind::Strong: return "Strong";
    case NodeKind::Del: return "Del";
    case NodeKind::Code: return "Code";
    case NodeKind::Link: return "Link";
    case NodeKind::Image: return "Image";
    case NodeKind::Math: return "Math";
    case NodeKind::Hardbreak: return "Hardbreak";
    case NodeKind::HtmlSpan: return "HtmlSpan";
  }
  return "?";
}

Document::Document() : arena_(std::make_unique<internal::Arena>()) { root_ = arena_->NewNode(NodeKind::Document); }
// Defined here because unique_ptr needs the complete Arena type to delete it.
Document::~Document() = default;
// Moving leaves the source with a null arena_, so it may only be destroyed or assigned to.
Document::Document(Document&&) noexcept = default;
Document& Document::operator=(Document&&) noexcept = default;

Node* Document::NewNode(NodeKind kind) { return arena_->NewNode(kind); }
std::string_view Document::Keep(std::string_view text) { return arena_->Keep(text); }

}  // namespace davsite::markdown
