// "<" in text: an autolink ("<scheme:...>", "<address@host>") or raw HTML passed through
// as written (an open or closing tag, a comment, a processing instruction, a declaration
// or a CDATA section). Anything else, such as "<33>", stays text.
#include "internal/arena.h"
#include "internal/chars.h"
#include "internal/inline.h"
#include "internal/scan.h"

namespace davsite::markdown::internal {
namespace {

// An autolink is tried before raw HTML, and both scanners work on indices into data_ and return
// the index past the match or kNpos. Only leftAngle builds nodes and hands them to put, so a
// failed scan leaves the tree alone and the "<" stays text. The HTML scan also reports its work
// through charge and reuses searches through the NextCache members, which parse resets for each
// block.
constexpr size_t kNpos = std::string_view::npos;

bool isTagChar(unsigned char c) { return isAlnum(c) || c == '-'; }
bool isAttrStart(unsigned char c) { return isLetter(c) || c == '_' || c == ':'; }
bool isAttrChar(unsigned char c) { return isAlnum(c) || c == '_' || c == '.' || c == ':' || c == '-'; }
bool isEmailLocal(unsigned char c) {
  return isAlnum(c) || (c != 0 && std::string_view(".!#$%&'*+/=?^_`{|}~-").find(static_cast<char>(c)) != kNpos);
}

}  // namespace

bool InlineParser::leftAngle() {
  const size_t start = pos_;
  bool email = false;
  size_t end = angleAutoLink(start, &email);
  if (end != kNpos) {
    std::string_view inner = data_.substr(start + 1, end - start - 2);
    Node* l = arena_.NewNode(NodeKind::Link);
    if (email) {
      l->destination() = "mailto:";
      l->destination() += inner;
    } else {
      l->destination() = std::string(inner);
    }
    // The scheme of a mail address is not shown.
    std::string_view shown = inner;
    if (!email) {
      // The longer prefix is tested first, because "mailto:" matches it too and would leave "//"
      // in the shown text. The destination keeps its scheme either way.
      if (shown.starts_with("mailto://")) {
        shown.remove_prefix(9);
      } else if (shown.starts_with("mailto:")) {
        shown.remove_prefix(7);
      }
    }
    l->AppendChild(text(shown));
    put(l, start, end);
    return true;
  }
  // The work budget gates only the HTML scan; once it is spent, a "<" that is no autolink is text.
  if (spent()) return false;
  end = htmlTag(start);
  if (end == kNpos) return false;
  Node* h = arena_.NewNode(NodeKind::HtmlSpan);
  h->literal = data_.substr(start, end - start);
  // bareAutoLink reads this position when it meets an address later, to pass the rest of a raw
  // anchor through instead of making a link inside it.
  if (end - start > 3 && data_[start + 1] == 'a' && isWhite(data_[start + 2])) anchor_at_ = start;
  put(h, start, end);
  return true;
}

// "<" scheme ":" and no white space, "<" or ">" up to the ">"; or "<" an e-mail address
// ">". Returns the index past the ">", or npos.
size_t InlineParser::angleAutoLink(size_t i, bool* email) const {
  const std::string_view d = data_;
  const size_t n = d.size();
  size_t j = i + 1;
  if (j >= n) return kNpos;
  if (isLetter(static_cast<unsigned char>(d[j]))) {
    size_t k = j + 1;
    // The count may reach 33, so that a scheme that is too long fails the test below rather than
    // being cut at 32.
    while (k < n && k - j <= 32 &&
           (isAlnum(static_cast<unsigned char>(d[k])) || d[k] == '+' || d[k] == '.' || d[k] == '-')) {
      ++k;
    }
    if (k - j >= 2 && k - j <= 32 && k < n && d[k] == ':') {
      for (size_t m = k + 1; m < n; ++m) {
        unsigned char c = static_cast<unsigned char>(d[m]);
        if (c == '>') {
          *email = false;
          return m + 1;
        }
        if (c <= 0x20 || c == '<' || c == 0x7F) break;
      }
    }
  }
  // The address scan starts over from the first character, which need not be a letter here.
  size_t m = j;
  while (m < n && isEmailLocal(static_cast<unsigned char>(d[m]))) ++m;
  if (m == j || m >= n || d[m] != '@') return kNpos;
  ++m;
  for (;;) {
    const size_t label = m;
    if (m >= n || !isAlnum(static_cast<unsigned char>(d[m]))) return kNpos;
    while (m < n && m - label < 63 && isTagChar(static_cast<unsigned char>(d[m]))) ++m;
    // The label has at least one character by now, so m - 1 lies inside it. A 64th label character
    // is neither "." nor ">" and fails further down.
    if (d[m - 1] == '-') return kNpos;
    if (m < n && d[m] == '.') {
      ++m;
      continue;
    }
    if (m < n && d[m] == '>') {
      *email = true;
      return m + 1;
    }
    return kNpos;
  }
}

// Raw HTML at the "<" at i; returns the index past it, or npos.
size_t InlineParser::htmlTag(size_t i) {
  const std::string_view d = data_;
  const size_t n = d.size();
  const std::string_view rest = d.substr(i);
  if (i + 1 >= n) return kNpos;
  const char c = d[i + 1];
  // Adding to npos would wrap round: npos + 3 is 2, which callers would take for a valid index.
  auto past = [](size_t at, size_t len) { return at == kNpos ? kNpos : at + len; };
  if (c == '!') {
    if (rest.starts_with("<!--")) {
      // These two short forms are complete comments, but the search below starts after "<!--" and
      // would miss their end.
      if (rest.starts_with("<!-->")) return i + 5;
      if (rest.starts_with("<!--->")) return i + 6;
      // Each needle has its own cache. It remembers a failed search too, so many unclosed "<!--"
      // in a block cost one scan, not one each.
      return past(find(comment_, i + 4, "-->"), 3);
    }
    if (rest.starts_with("<![CDATA[")) return past(find(cdata_, i + 9, "]]>"), 3);
    if (i + 2 < n && isLetter(static_cast<unsigned char>(d[i + 2]))) return past(find(gt_, i + 3, ">"), 1);
    return kNpos;
  }
  // Starting at i + 2 means the "?" of the opening cannot also close it: "<?>" alone does not
  // match.
  if (c == '?') return past(find(pi_, i + 2, "?>"), 2);
  if (c == '/') {
    size_t k = i + 2;
    if (k >= n || !isLetter(static_cast<unsigned char>(d[k]))) return kNpos;
    while (k < n && isTagChar(static_cast<unsigned char>(d[k]))) ++k;
    k = skipWhite(d, k);
    return k < n && d[k] == '>' ? k + 1 : kNpos;
  }
  if (!isLetter(static_cast<unsigned char>(c))) return kNpos;
  size_t k = i + 2;
  while (k < n && isTagChar(static_cast<unsigned char>(d[k]))) ++k;
  // Each turn reads one attribute, with k at the end of the tag name or of the previous attribute.
  for (;;) {
    size_t w = skipWhite(d, k);
    charge(w - k + 1);
    if (w >= n) return kNpos;
    if (d[w] == '>') return w + 1;
    if (d[w] == '/') return w + 1 < n && d[w + 1] == '>' ? w + 2 : kNpos;
    // With w == k no white space came before the attribute, so <a b="c"d> is rejected at the "d".
    if (w == k || !isAttrStart(static_cast<unsigned char>(d[w]))) return kNpos;
    k = w + 1;
    while (k < n && isAttrChar(static_cast<unsigned char>(d[k]))) ++k;
    size_t eq = skipWhite(d, k);
    // k stays at the end of the name, not at eq, so the white space just skipped still separates
    // the next attribute. In "<a b c>" k is 4 and eq is 5; moving k to 5 would make "c" fail the w
    // == k test.
    if (eq >= n || d[eq] != '=') continue;
    size_t v = skipWhite(d, eq + 1);
    if (v >= n) return kNpos;
    if (d[v] == '"' || d[v] == '\'') {
      size_t q = find(d[v] == '"' ? dquote_ : squote_, v + 1, d.substr(v, 1));
      if (q == kNpos) return kNpos;
      k = q + 1;
      continue;
    }
    // A "/" counts as part of an unquoted value, so "<a b=c/>" has the value "c/" and ends at the
    // plain ">".
    size_t u = v;
    while (u < n && !isWhite(d[u]) && std::string_view("\"'=<>`").find(d[u]) == kNpos) ++u;
    if (u == v) return kNpos;
    charge(u - v);
    k = u;
  }
}

}  // namespace davsite::markdown::internal
