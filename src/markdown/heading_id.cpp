/*
 * Makes heading ids: sanitizeHeadingId reduces text to a slug and HeadingIds::unique keeps
 * repeated ids apart.
 */
#include "internal/heading_id.h"

#include "internal/chars.h"

namespace davsite::markdown::internal {

std::string sanitizeHeadingId(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool dash = false;
  size_t i = 0;
  while (i < text.size()) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      // ASCII without the table lookups.
      ++i;
      if (isAlnum(c)) {
        // A dash waits for the next kept character, so none leads or trails: "Hello, World!" gives
        // "hello-world".
        if (dash && !out.empty()) out.push_back('-');
        dash = false;
        out.push_back(static_cast<char>(toLowerAscii(c)));
      } else {
        dash = true;
      }
      continue;
    }
    char32_t cp = decodeUtf8(text, i);
    if (isUnicodeAlnum(cp)) {
      if (dash && !out.empty()) out.push_back('-');
      dash = false;
      appendUtf8(out, toLowerUnicode(cp));
    } else {
      dash = true;
    }
  }
  if (out.empty()) return "empty";
  return out;
}

// The result views a key in counts_, so it must not outlive this object. A second "a" gives "a-1",
// a third "a-2"; if "a-1" was itself given before the second "a", the search moves on to it and
// gives "a-1-1".
std::string_view HeadingIds::unique(std::string_view id_in) {
  // The common case: an id not given before.
  if (counts_.find(id_in) == counts_.end()) return counts_.emplace(id_in, 0).first->first;
  std::string id(id_in);
  for (auto it = counts_.find(id); it != counts_.end(); it = counts_.find(id)) {
    std::string tmp = id + "-" + std::to_string(it->second + 1);
    if (counts_.find(tmp) == counts_.end()) {
      it->second += 1;
      id = std::move(tmp);
    } else {
      id += "-1";
    }
  }
  return counts_.emplace(std::move(id), 0).first->first;
}

}  // namespace davsite::markdown::internal
