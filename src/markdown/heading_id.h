// Heading ids: the id made from a heading's source text, and the bookkeeping that keeps
// the ids of one document (or one rendering) unique.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>

namespace davsite::markdown::internal {

// Keeps the Unicode letters and numbers of text, lower-cased, with one "-" for each run of
// other characters between two kept ones; "empty" when nothing is kept.
std::string sanitizeHeadingId(std::string_view text);

// Hands out ids so that none repeats: an id already given gets "-1", "-2", ... (the next
// count not yet given) appended.
class HeadingIds {
 public:
  std::string unique(std::string_view id);

 private:
  std::unordered_map<std::string, int> counts_;
};

}  // namespace davsite::markdown::internal
