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

// Line-start tests of the block grammar.
size_t codePrefix(std::string_view d);
size_t quotePrefix(std::string_view d);
size_t uliPrefix(std::string_view d);
size_t oliPrefix(std::string_view d);
size_t dliPrefix(std::string_view d);
bool isHRule(std::string_view d);
// A heading line: one to six '#' and a space.
inline bool isPrefixHeading(std::string_view d) {
  if (d.empty() || d[0] != '#') return false;
  size_t level = skipChar(d, 0, '#');
  return level <= 6 && level < d.size() && d[level] == ' ';
}
int isUnderlinedHeading(std::string_view d);

// A fence line: up to three spaces, three or more backticks or tildes. With open_len == 0
// this is an opening line (an info string may follow; *info receives it); otherwise it is
// a closing line for the marker open_char x open_len. Returns the length of the line
// including its line feed (0 when it is no such line); *marker_char and *marker_len get
// the marker found.
size_t isFenceLine(std::string_view d, std::string_view* info, char open_char, size_t open_len, char* marker_char,
                   size_t* marker_len);

}  // namespace davsite::markdown::internal
