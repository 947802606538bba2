// Line-start tests of the block grammar.
#include "markdown/scan.h"

namespace davsite::markdown::internal {

size_t codePrefix(std::string_view d) {
  if (!d.empty() && d[0] == '\t') return 1;
  if (d.size() >= 4 && d[0] == ' ' && d[1] == ' ' && d[2] == ' ' && d[3] == ' ') return 4;
  return 0;
}

size_t quotePrefix(std::string_view d) {
  size_t i = skipCharN(d, 0, ' ', 3);
  if (i < d.size() && d[i] == '>') {
    if (i + 1 < d.size() && d[i + 1] == ' ') return i + 2;
    return i + 1;
  }
  return 0;
}

size_t uliPrefix(std::string_view d) {
  size_t i = skipCharN(d, 0, ' ', 3);
  if (i + 1 >= d.size()) return 0;
  if ((d[i] != '*' && d[i] != '+' && d[i] != '-') || (d[i + 1] != ' ' && d[i + 1] != '\t')) {
    return 0;
  }
  return i + 2;
}

size_t oliPrefix(std::string_view d) {
  size_t i = skipCharN(d, 0, ' ', 3);
  size_t start = i;
  while (i < d.size() && isDigit(static_cast<unsigned char>(d[i]))) ++i;
  if (start == i || i + 1 >= d.size()) return 0;
  if ((d[i] != '.' && d[i] != ')') || (d[i + 1] != ' ' && d[i + 1] != '\t')) return 0;
  return i + 2;
}

size_t dliPrefix(std::string_view d) {
  if (d.size() < 2) return 0;
  if (d[0] != ':' || (d[1] != ' ' && d[1] != '\t')) return 0;
  return 2;
}

bool isHRule(std::string_view d) {
  size_t i = skipCharN(d, 0, ' ', 3);
  if (i >= d.size()) return false;
  char c = d[i];
  if (c != '*' && c != '-' && c != '_') return false;
  int n = 0;
  for (; i < d.size() && d[i] != '\n'; ++i) {
    if (d[i] == c) {
      ++n;
    } else if (d[i] != ' ') {
      return false;
    }
  }
  return n >= 3;
}

int isUnderlinedHeading(std::string_view d) {
  if (d.empty()) return 0;
  if (d[0] == '=' || d[0] == '-') {
    size_t i = skipChar(d, 1, d[0]);
    i = skipChar(d, i, ' ');
    if (i < d.size() && d[i] == '\n') return d[0] == '=' ? 1 : 2;
  }
  return 0;
}

size_t isFenceLine(std::string_view d, std::string_view* info, char open_char, size_t open_len, char* marker_char,
                   size_t* marker_len) {
  const size_t n = d.size();
  size_t i = skipCharN(d, 0, ' ', 3);
  if (i >= n || (d[i] != '~' && d[i] != '`')) return 0;
  const char c = d[i];
  const size_t size = skipChar(d, i, c) - i;
  i += size;
  if (size < 3) return 0;
  if (open_len != 0 && (c != open_char || size != open_len)) return 0;
  if (open_len == 0) {
    i = skipChar(d, i, ' ');
    if (i < n) {
      // Info string: a word, or anything between braces.
      size_t start = i;
      size_t len = 0;
      if (d[i] == '{') {
        ++i;
        ++start;
        while (i < n && d[i] != '}' && d[i] != '\n') ++len, ++i;
        if (i >= n || d[i] != '}') return 0;
        while (len > 0 && isSpace(static_cast<unsigned char>(d[start]))) ++start, --len;
        while (len > 0 && isSpace(static_cast<unsigned char>(d[start + len - 1]))) --len;
        ++i;
      } else {
        while (i < n && !isSpace(static_cast<unsigned char>(d[i]))) ++len, ++i;
      }
      if (info) *info = d.substr(start, len);
    }
  }
  i = skipChar(d, i, ' ');
  if (i < n && d[i] != '\n') return 0;
  *marker_char = c, *marker_len = size;
  return i < n ? i + 1 : i;
}

}  // namespace davsite::markdown::internal
