// Line-start tests of the block grammar.
#include "internal/scan.h"

namespace davsite::markdown::internal {
namespace {

// True when the line at i holds nothing more than spaces and tabs.
bool blankFrom(std::string_view d, size_t i) { return isBlankLine(d.substr(i, lineEnd(d, i) - i)); }

}  // namespace

// Counts one repeated mark and lets spaces and tabs stand between, so "- - -" gives 3 and passes
// while "--*" fails. openLeaf asks this before openListItem runs, which keeps "- - -" from opening
// nested lists.
bool isHRule(std::string_view d) {
  if (d.empty()) return false;
  char c = d[0];
  if (c != '*' && c != '-' && c != '_') return false;
  int n = 0;
  for (size_t i = 0; i < d.size() && d[i] != '\n'; ++i) {
    if (d[i] == c) {
      ++n;
    } else if (d[i] != ' ' && d[i] != '\t') {
      return false;
    }
  }
  return n >= 3;
}

// Returns the heading level, 1 for '=' and 2 for '-', or 0. One mark is enough, but the run must
// be unbroken: "= =" gives 0.
int isUnderlinedHeading(std::string_view d) {
  if (d.empty() || (d[0] != '=' && d[0] != '-')) return 0;
  size_t i = skipChar(d, 0, d[0]);
  return blankFrom(d, i) ? (d[0] == '=' ? 1 : 2) : 0;
}

int atxLevel(std::string_view d) {
  size_t level = skipChar(d, 0, '#');
  if (level == 0 || level > 6) return 0;
  // "#tag" stays text, while a bare "#" is an empty heading.
  if (level < d.size() && d[level] != ' ' && d[level] != '\t' && d[level] != '\n') return 0;
  return static_cast<int>(level);
}

size_t listMarker(std::string_view d, char* marker, bool* ordered) {
  size_t i = 0;
  if (!d.empty() && (d[0] == '*' || d[0] == '+' || d[0] == '-')) {
    *marker = d[0];
    *ordered = false;
    i = 1;
  } else {
    while (i < d.size() && i < 10 && isDigit(static_cast<unsigned char>(d[i]))) ++i;
    // The scan takes up to ten digits so that a tenth shows up here as i == 10 and is refused;
    // nine is the longest number.
    if (i == 0 || i > 9 || i >= d.size() || (d[i] != '.' && d[i] != ')')) return 0;
    *marker = d[i];
    *ordered = true;
    ++i;
  }
  // Without this, "-5" and "1.5" would open lists.
  if (i < d.size() && d[i] != ' ' && d[i] != '\t' && d[i] != '\n') return 0;
  return i;
}

size_t openingFence(std::string_view d, std::string_view* info) {
  if (d.empty() || (d[0] != '`' && d[0] != '~')) return 0;
  const char c = d[0];
  const size_t len = skipChar(d, 0, c);
  if (len < 3) return 0;
  const size_t end = lineEnd(d);
  size_t b = skipBlanks(d, len);
  size_t e = end;
  while (e > b && (d[e - 1] == ' ' || d[e - 1] == '\t')) --e;
  std::string_view s = d.substr(b, e - b);
  // Keeps a line such as "```a```" out of the fences, leaving it to be read as paragraph text.
  if (c == '`' && s.find('`') != std::string_view::npos) return 0;
  if (s.size() >= 2 && s.front() == '{' && s.back() == '}') {
    s = s.substr(1, s.size() - 2);
    while (!s.empty() && isSpace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && isSpace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  }
  *info = s;
  return len;
}

bool closingFence(std::string_view d, char c, size_t len) {
  size_t n = skipChar(d, 0, c);
  // A longer run also closes: three marks open, five may close, two may not.
  return n >= len && blankFrom(d, n);
}

}  // namespace davsite::markdown::internal
