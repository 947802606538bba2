// Heading ids: the id made from a heading's source text, and the bookkeeping that keeps
// the ids of one document (or one rendering) unique.
#pragma once
#ifndef DAVSITE_INTERNAL_DAVSITE_MARKDOWN
#error "internal to davsite_markdown: include it from the module's own sources only"
#endif

#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace davsite::markdown::internal {

// Keeps the Unicode letters and numbers of text, lower-cased, with one "-" for each run of
// other characters between two kept ones; "empty" when nothing is kept.
std::string sanitizeHeadingId(std::string_view text);

// Hands out ids so that none repeats: an id already given gets "-1", "-2", ... (the next
// count not yet given) appended. The returned view stays valid as long as this object.
class HeadingIds {
 public:
  std::string_view unique(std::string_view id);
  // Makes room for n ids.
  void reserve(size_t n) { counts_.reserve(n); }

 private:
  // Looks up string views without making a string of each.
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  std::unordered_map<std::string, int, Hash, std::equal_to<>> counts_;
};

}  // namespace davsite::markdown::internal
