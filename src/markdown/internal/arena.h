// Bump allocation of nodes and text for one Document. Not thread-safe; owned by the
// Document and freed with it in one go.
#pragma once
#ifndef DAVSITE_INTERNAL_DAVSITE_MARKDOWN
#error "internal to davsite_markdown: include it from the module's own sources only"
#endif

#include <cstddef>
#include <cstring>
#include <deque>
#include <memory>
#include <string_view>
#include <type_traits>
#include <vector>

#include "markdown/node.h"

namespace davsite::markdown::internal {

// A default-constructed node, defined out of line so that copying it stays a plain copy.
extern const Node kBlankNode;

class Arena {
 public:
  Arena() = default;
  ~Arena();
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;

  // Returns uninitialised storage of n bytes aligned for any node.
  void* Allocate(size_t n) {
    n = (n + 7) & ~size_t{7};
    if (n > left_) grow(n);
    void* p = cur_;
    cur_ += n;
    left_ -= n;
    return p;
  }

  Node* NewNode(NodeKind kind) {
    // Copying a blank node compiles to a few vector moves; value-initialising in place
    // became a string instruction that costs more than the rest of the node's creation.
    static_assert(std::is_trivially_copyable_v<Node>);
    Node* n = static_cast<Node*>(Allocate(sizeof(Node)));
    std::memcpy(static_cast<void*>(n), &kBlankNode, sizeof(Node));
    n->kind = kind;
    if (kind == NodeKind::Link || kind == NodeKind::Image) n->link_data = &links_.emplace_back();
    return n;
  }

  // Returns a writable buffer of n bytes that lives as long as the arena.
  char* NewBuffer(size_t n) { return static_cast<char*>(Allocate(n == 0 ? 1 : n)); }

  std::string_view Keep(std::string_view s) {
    if (s.empty()) return {};
    char* p = NewBuffer(s.size());
    std::memcpy(p, s.data(), s.size());
    return {p, s.size()};
  }

  // Size of the chunks that arenas share through a per-thread cache; larger requests get
  // chunks of their own.
  static constexpr size_t kChunk = 64 * 1024;

 private:
  struct Chunk {
    char* data;
    size_t size;
  };
  void grow(size_t n);

  std::vector<Chunk> chunks_;
  std::deque<LinkData> links_;
  char* cur_ = nullptr;
  size_t left_ = 0;
};

}  // namespace davsite::markdown::internal
