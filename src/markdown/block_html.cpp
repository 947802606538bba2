// Raw HTML blocks: the seven kinds of start line and the lines that end them. Their text is
// copied to the output unchanged.
#include <array>

#include "internal/parser.h"
#include "internal/scan.h"

namespace davsite::markdown::internal {
namespace {

// Names that give type 6, for opening and closing tags alike. Entries must be in lower case, since
// equalsLower folds only the text it is given.
constexpr std::array<std::string_view, 62> kBlockTags = {
    "address",  "article",    "aside",  "base",    "basefont", "blockquote", "body",     "caption",  "center",
    "col",      "colgroup",   "dd",     "details", "dialog",   "dir",        "div",      "dl",       "dt",
    "fieldset", "figcaption", "figure", "footer",  "form",     "frame",      "frameset", "h1",       "h2",
    "h3",       "h4",         "h5",     "h6",      "head",     "header",     "hr",       "html",     "iframe",
    "legend",   "li",         "link",   "main",    "menu",     "menuitem",   "nav",      "noframes", "ol",
    "optgroup", "option",     "p",      "param",   "search",   "section",    "summary",  "table",    "tbody",
    "td",       "tfoot",      "th",     "thead",   "title",    "tr",         "track",    "ul"};
// Names that give type 1, as opening tags only. A name added here needs its closing tag added to
// htmlBlockEnds too, or its block would not end at that tag.
constexpr std::array<std::string_view, 4> kRawTags = {"script", "pre", "style", "textarea"};

bool equalsLower(std::string_view s, std::string_view lower) {
  if (s.size() != lower.size()) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    if (toLowerAscii(static_cast<unsigned char>(s[i])) != static_cast<unsigned char>(lower[i])) return false;
  }
  return true;
}

// Adding to i, rather than subtracting the sizes, keeps the unsigned bound right when s is shorter
// than lower: the loop then does not run.
bool containsLower(std::string_view s, std::string_view lower) {
  for (size_t i = 0; i + lower.size() <= s.size(); ++i) {
    if (equalsLower(s.substr(i, lower.size()), lower)) return true;
  }
  return false;
}

// Returns i itself when no letter stands there, which callers take as "no name". Digits and
// hyphens count after the first letter, so "pre-x" is one name and does not match "pre".
size_t tagNameEnd(std::string_view d, size_t i) {
  if (i >= d.size() || !isLetter(static_cast<unsigned char>(d[i]))) return i;
  while (i < d.size() && (isAlnum(static_cast<unsigned char>(d[i])) || d[i] == '-')) ++i;
  return i;
}

// Length of a complete open or closing tag at d[0] ('<'), or 0.
size_t completeTag(std::string_view d) {
  size_t i = 1;
  if (i < d.size() && d[i] == '/') {
    size_t e = tagNameEnd(d, 2);
    if (e == 2) return 0;
    e = skipWhite(d, e);
    // A closing tag takes no attributes: "</b >" gives 5, "</b x>" gives 0.
    return e < d.size() && d[e] == '>' ? e + 1 : 0;
  }
  size_t e = tagNameEnd(d, 1);
  if (e == 1) return 0;
  i = e;
  for (;;) {
    size_t w = skipWhite(d, i);
    if (w >= d.size()) return 0;
    if (d[w] == '>') return w + 1;
    if (d[w] == '/') return w + 1 < d.size() && d[w + 1] == '>' ? w + 2 : 0;
    // An attribute needs white space before it, so <a b="c"d> is no tag.
    if (w == i) return 0;
    i = w;
    // An attribute: a name, then optionally "=" and a value.
    unsigned char c = static_cast<unsigned char>(d[i]);
    if (!isLetter(c) && c != '_' && c != ':') return 0;
    while (i < d.size() &&
           (isAlnum(static_cast<unsigned char>(d[i])) || d[i] == '_' || d[i] == '.' || d[i] == ':' || d[i] == '-')) {
      ++i;
    }
    // Kept so that the white space after an attribute without a value can be given back: in "<a b
    // c>" the next round must start right after b, or the check for white space before c would
    // fail.
    size_t before = i;
    i = skipWhite(d, i);
    if (i < d.size() && d[i] == '=') {
      i = skipWhite(d, i + 1);
      if (i >= d.size()) return 0;
      if (d[i] == '"' || d[i] == '\'') {
        size_t q = d.find(d[i], i + 1);
        if (q == std::string_view::npos) return 0;
        i = q + 1;
      } else {
        size_t s = i;
        while (i < d.size() && !isSpace(static_cast<unsigned char>(d[i])) && d[i] != '"' && d[i] != '\'' &&
               d[i] != '=' && d[i] != '<' && d[i] != '>' && d[i] != '`') {
          ++i;
        }
        if (i == s) return 0;
      }
    } else {
      i = before;
    }
  }
}

}  // namespace

// Returns the type, 1 to 7, that the first line of d starts, or 0. Callers pass allow7 as false
// where a lone tag of any other name must not count, as startsNonParagraph does.
int htmlBlockStart(std::string_view d, bool allow7) {
  if (d.size() < 2 || d[0] != '<') return 0;
  d = d.substr(0, lineEnd(d));
  if (d.size() < 2) return 0;
  if (isLetter(static_cast<unsigned char>(d[1]))) {
    size_t e = tagNameEnd(d, 1);
    std::string_view name = d.substr(1, e - 1);
    for (std::string_view t : kRawTags) {
      if (equalsLower(name, t) && (e == d.size() || d[e] == ' ' || d[e] == '\t' || d[e] == '>')) return 1;
    }
  }
  if (d.starts_with("<!--")) return 2;
  if (d[1] == '?') return 3;
  if (d.starts_with("<![CDATA[")) return 5;
  if (d[1] == '!' && d.size() > 2 && isLetter(static_cast<unsigned char>(d[2]))) return 4;
  size_t b = d[1] == '/' ? 2 : 1;
  size_t e = tagNameEnd(d, b);
  if (e > b) {
    std::string_view name = d.substr(b, e - b);
    for (std::string_view t : kBlockTags) {
      if (equalsLower(name, t)) {
        // The tag need not be complete, unlike type 7: "<div" at the end of the line is enough,
        // and "<div/>" counts while "<div/x" does not.
        if (e == d.size() || d[e] == ' ' || d[e] == '\t' || d[e] == '>' ||
            (d[e] == '/' && e + 1 < d.size() && d[e + 1] == '>')) {
          return 6;
        }
        break;
      }
    }
  }
  if (!allow7) return 0;
  if (b == 1) {
    std::string_view name = d.substr(1, e - 1);
    for (std::string_view t : kRawTags) {
      // Reached by forms the type 1 test turned down, such as "<pre/>". A closing "</pre>" skips
      // this check and can still be type 7.
      if (equalsLower(name, t)) return 0;
    }
  }
  size_t n = completeTag(d);
  if (n == 0) return 0;
  // The tag must stand alone on its line: "<b>  " is type 7, "<b>x" is not.
  for (size_t i = n; i < d.size(); ++i) {
    if (d[i] != ' ' && d[i] != '\t') return 0;
  }
  return 7;
}

bool htmlBlockEnds(std::string_view line, int type) {
  switch (type) {
    case 1:
      // The closing tag need not match the one that opened the block: "</style>" ends a block
      // begun by "<pre>".
      return containsLower(line, "</script>") || containsLower(line, "</pre>") || containsLower(line, "</style>") ||
             containsLower(line, "</textarea>");
    case 2: return line.find("-->") != std::string_view::npos;
    case 3: return line.find("?>") != std::string_view::npos;
    case 4: return line.find('>') != std::string_view::npos;
    case 5: return line.find("]]>") != std::string_view::npos;
    // No text ends types 6 and 7, so the caller has to close those blocks on other grounds.
    default: return false;
  }
}

}  // namespace davsite::markdown::internal
