#include "markdown/heading_id.h"

#include "markdown/chars.h"

namespace davsite::markdown::internal {

std::string sanitizeHeadingId(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool dash = false;
  size_t i = 0;
  while (i < text.size()) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    char32_t cp;
    if (c < 0x80) {
      cp = c;
      ++i;
    } else {
      cp = decodeUtf8(text, i);
    }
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

std::string HeadingIds::unique(std::string_view id_in) {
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
  counts_.emplace(id, 0);
  return id;
}

}  // namespace davsite::markdown::internal
