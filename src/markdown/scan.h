// Small scanning helpers over a byte view, shared by the block and inline parsers. Every
// index may be anywhere in [0, size]; reads past the end are never made.
#pragma once

#include <cstddef>
#include <string_view>

#include "markdown/chars.h"

namespace davsite::markdown::internal {

inline size_t skipChar(std::string_view d, size_t i, char c) {
  while (i < d.size() && d[i] == c) ++i;
  return i;
}
inline size_t skipCharN(std::string_view d, size_t i, char c, size_t max) {
  for (size_t n = 0; i < d.size() && d[i] == c && n < max; ++n) ++i;
  return i;
}
inline size_t skipUntilChar(std::string_view d, size_t i, char c) {
  if (i >= d.size()) return d.size();
  size_t p = d.find(c, i);
  return p == std::string_view::npos ? d.size() : p;
}
// Index just past the line feed that ends the line at i, or d.size().
inline size_t nextLine(std::string_view d, size_t i) {
  size_t e = skipUntilChar(d, i, '\n');
  return e < d.size() ? e + 1 : e;
}
inline size_t skipSpace(std::string_view d, size_t i) {
  while (i < d.size() && isSpace(static_cast<unsigned char>(d[i]))) ++i;
  return i;
}
// Length of a blank line (spaces and tabs, then a line feed or the end) at the start of d,
// including its line feed; 0 when the line holds anything else or d is empty.
inline size_t isEmpty(std::string_view d) {
  if (d.empty()) return 0;
  size_t i = 0;
  for (; i < d.size() && d[i] != '\n'; ++i) {
    if (d[i] != ' ' && d[i] != '\t') return 0;
  }
  if (i < d.size() && d[i] == '\n') ++i;
  return i;
}
// End of the first run of n backticks at or after i (the index just past it), or d.size()
// with *found false.
inline size_t findBacktickRun(std::string_view d, size_t i, size_t n, bool* found) {
  size_t run = 0;
  for (; i < d.size() && run < n; ++i) run = d[i] == '`' ? run + 1 : 0;
  *found = run == n;
  return i;
}
// True when d[i] is preceded by an odd number of backslashes.
inline bool isBackslashEscaped(std::string_view d, size_t i) {
  size_t n = 0;
  while (n < i && d[i - n - 1] == '\\') ++n;
  return (n & 1) == 1;
}

// Line-start tests of the block grammar. Each looks at a line (without its line feed, or
// with it) from the first non-space character of the container's content.

// A thematic break: three or more '*', '-' or '_' alone, with spaces or tabs between.
bool isHRule(std::string_view d);
// A setext underline: '=' (1) or '-' (2) characters alone, trailing spaces allowed; else 0.
int isUnderlinedHeading(std::string_view d);
// The level of an ATX heading ('#' x 1..6 then a space, a tab or the end), or 0.
int atxLevel(std::string_view d);

// A list marker: a bullet, or one to nine digits and '.' or ')', followed by a space, a tab
// or the end of the line. Returns the marker's length (0: none); *marker gets the bullet or
// the delimiter and *ordered whether it is numbered.
size_t listMarker(std::string_view d, char* marker, bool* ordered);

// An opening fence: three or more '`' or '~' (an info string may follow; a backtick fence's
// info holds no backtick). Returns the fence length (0: none); *info receives the info
// string, trimmed and without surrounding braces.
size_t openingFence(std::string_view d, std::string_view* info);
// A closing fence for c x len: at least len of c, then only spaces or tabs.
bool closingFence(std::string_view d, char c, size_t len);

// The start condition (1 to 7) of a raw HTML block at d, or 0. Condition 7 (any complete
// tag alone on its line) is tested only with allow7.
int htmlBlockStart(std::string_view d, bool allow7);
// True when the line ends a raw HTML block of the given start condition (1 to 5).
bool htmlBlockEnds(std::string_view line, int type);

}  // namespace davsite::markdown::internal
