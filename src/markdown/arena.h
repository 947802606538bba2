// Bump allocation of nodes and text for one Document. Not thread-safe; owned by the
// Document and freed with it in one go.
#pragma once

#include <cstddef>
#include <cstring>
#include <deque>
#include <memory>
#include <string_view>
#include <vector>

#include "markdown/node.h"

namespace davsite::markdown::internal {

class Arena {
 public:
  Arena() = default;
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
    Node* n = new (Allocate(sizeof(Node))) Node();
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

 private:
  void grow(size_t n) {
    size_t size = n > next_chunk_ ? n : next_chunk_;
    chunks_.push_back(std::make_unique<char[]>(size));
    cur_ = chunks_.back().get();
    left_ = size;
    if (next_chunk_ < (size_t{1} << 22)) next_chunk_ *= 2;
  }

  std::vector<std::unique_ptr<char[]>> chunks_;
  std::deque<LinkData> links_;
  char* cur_ = nullptr;
  size_t left_ = 0;
  size_t next_chunk_ = 16 * 1024;
};

}  // namespace davsite::markdown::internal
