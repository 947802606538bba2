// Small scanning helpers over a byte view, shared by the block and inline parsers. Every
// index may be anywhere in [0, size]; reads past the end are never made.
#pragma once
#ifndef DAVSITE_INTERNAL_DAVSITE_MARKDOWN
#error "internal to davsite_markdown: include it from the module's own sources only"
#endif

#include <cstddef>
#include <string_view>

#include "internal/chars.h"

namespace davsite::markdown::internal {

inline size_t skipChar(std::string_view d, size_t i, char c) {
  while (i < d.size() && d[i] == c) ++i;
  return i;
}
inline size_t skipCharN(std::string_view d, size_t i, char c, size_t max) {
  for (size_t n = 0; i < d.size() && d[i] == c && n < max; ++n) ++i;
  return i;
}
// White space of the block grammar: blanks (space, tab) within a line, and white space
// (blanks and line feeds) where a construct may go on over lines.
inline bool isBlank(char c) { return c == ' ' || c == '\t'; }
inline bool isWhite(char c) { return c == ' ' || c == '\t' || c == '\n'; }
inline size_t skipBlanks(std::string_view d, size_t i) {
  while (i < d.size() && isBlank(d[i])) ++i;
  return i;
}
inline size_t skipWhite(std::string_view d, size_t i) {
  while (i < d.size() && isWhite(d[i])) ++i;
  return i;
}
// True when l holds only spaces and tabs (or nothing).
inline bool isBlankLine(std::string_view l) {
  for (char c : l) {
    if (!isBlank(c)) return false;
  }
  return true;
}
inline std::string_view trimWhite(std::string_view s) {
  while (!s.empty() && isWhite(s.front())) s.remove_prefix(1);
  while (!s.empty() && isWhite(s.back())) s.remove_suffix(1);
  return s;
}
// Index of the line feed that ends the line at i, or d.size().
inline size_t lineEnd(std::string_view d, size_t i = 0) {
  size_t e = d.find('\n', i);
  return e == std::string_view::npos ? d.size() : e;
}
// The last line of text, line feeds at the end of the text left out; *nl gets the index of
// the line feed before that line, or npos when the text is one line.
inline std::string_view lastLine(std::string_view text, size_t* nl) {
  while (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  *nl = text.rfind('\n');
  return *nl == std::string_view::npos ? text : text.substr(*nl + 1);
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

// A definition marker: ':' followed by a space or a tab.
inline bool isDefinitionMarker(std::string_view d) { return d.size() >= 2 && d[0] == ':' && isBlank(d[1]); }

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
