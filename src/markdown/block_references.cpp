// Link reference definitions at the start of a paragraph: "[label]: destination 'title'".
// Each one found is recorded (the first definition of a label wins) and taken out of the
// paragraph's text.
#include "internal/parser.h"
#include "internal/scan.h"

namespace davsite::markdown::internal {
namespace {

// Spaces and tabs, then at most one line feed and the spaces and tabs after it.
size_t skipOneLine(std::string_view d, size_t i, bool* crossed) {
  i = skipBlanks(d, i);
  *crossed = false;
  if (i < d.size() && d[i] == '\n') {
    *crossed = true;
    i = skipBlanks(d, i + 1);
  }
  return i;
}

// End of the line at i when only spaces or tabs remain on it (past its line feed), or npos.
size_t restBlank(std::string_view d, size_t i) {
  i = skipBlanks(d, i);
  if (i >= d.size()) return i;
  return d[i] == '\n' ? i + 1 : std::string_view::npos;
}

}  // namespace

size_t Parser::refDefinitions(std::string_view text) {
  size_t used = 0;
  while (used < text.size() && text[used] == '[') {
    size_t n = refDefinition(text.substr(used));
    if (n == 0) break;
    used += n;
  }
  return used;
}

size_t Parser::refDefinition(std::string_view d) {
  const size_t n = d.size();
  // The label: up to 999 characters, no unescaped brackets, not only white space.
  size_t i = 1;
  bool content = false;
  for (; i < n && d[i] != ']'; ++i) {
    if (d[i] == '[' || i > 1000) return 0;
    if (d[i] == '\\' && i + 1 < n && isPunct(static_cast<unsigned char>(d[i + 1]))) ++i;
    if (!isSpace(static_cast<unsigned char>(d[i]))) content = true;
  }
  if (i >= n || !content || i + 1 >= n || d[i + 1] != ':') return 0;
  std::string_view label = d.substr(1, i - 1);
  bool crossed = false;
  i = skipOneLine(d, i + 2, &crossed);
  if (i >= n) return 0;

  // The destination: in angle brackets (may be empty), or a run without spaces or
  // control characters whose parentheses balance.
  std::string_view dest;
  if (d[i] == '<') {
    size_t b = ++i;
    while (i < n && d[i] != '>' && d[i] != '\n' && d[i] != '<') {
      if (d[i] == '\\' && i + 1 < n && isPunct(static_cast<unsigned char>(d[i + 1]))) ++i;
      ++i;
    }
    if (i >= n || d[i] != '>') return 0;
    dest = d.substr(b, i - b);
    ++i;
  } else {
    size_t b = i;
    int depth = 0;
    while (i<n&& static_cast<unsigned char>(d[i])> ' ') {
      if (d[i] == '\\' && i + 1 < n && isPunct(static_cast<unsigned char>(d[i + 1]))) {
        i += 2;
        continue;
      }
      if (d[i] == '(') {
        if (++depth > 32) return 0;
      } else if (d[i] == ')') {
        if (depth == 0) break;
        --depth;
      }
      ++i;
    }
    if (i == b || depth != 0) return 0;
    dest = d.substr(b, i - b);
  }
  const size_t after_dest = i;
  const size_t dest_line_end = restBlank(d, after_dest);

  // An optional title after white space, alone on its line or on the next one.
  std::string_view title;
  size_t end = std::string_view::npos;
  size_t t = skipOneLine(d, after_dest, &crossed);
  if (t > after_dest && t < n && (d[t] == '"' || d[t] == '\'' || d[t] == '(')) {
    const char close = d[t] == '(' ? ')' : d[t];
    size_t k = t + 1;
    while (k < n && d[k] != close) {
      if (d[k] == '\\' && k + 1 < n && isPunct(static_cast<unsigned char>(d[k + 1]))) {
        ++k;
      } else if (close == ')' && d[k] == '(') {
        break;
      } else if (d[k] == '\n' && k + 1 < n && restBlank(d, k + 1) != std::string_view::npos) {
        break;  // a blank line ends the paragraph
      }
      ++k;
    }
    if (k < n && d[k] == close) {
      end = restBlank(d, k + 1);
      if (end != std::string_view::npos) title = d.substr(t + 1, k - t - 1);
    }
  }
  if (end == std::string_view::npos) {
    end = dest_line_end;
    if (end == std::string_view::npos) return 0;
  }
  refs_.try_emplace(referenceKey(label), Reference{dest, title});
  return end;
}

}  // namespace davsite::markdown::internal
