// Links and images: "[" and "![" go on the bracket stack, and a "]" makes the innermost
// one a link when an inline target "(dest "title")" or a reference ("[text][label]",
// "[label][]", "[label]") follows. A link made deactivates the "[" below it, so a link
// never holds a link: the inner one wins. Also the link syntax that reference definitions
// share, and bare autolinks (http://, https://, ftp://, file:// and mailto:).
#include <string.h>

#include <optional>
#include <string>

#include "internal/arena.h"
#include "internal/entities.h"
#include "internal/inline.h"
#include "internal/parser.h"
#include "internal/scan.h"

namespace davsite::markdown::internal {

constexpr size_t kNpos = std::string_view::npos;

void insertNodeAfter(Node* at, Node* n) {
  n->parent = at->parent;
  n->prev = at;
  n->next = at->next;
  if (at->next) {
    at->next->prev = n;
  } else if (at->parent) {
    at->parent->last_child = n;
  }
  at->next = n;
}

std::string unescapeLink(std::string_view s, bool entities) {
  if (s.find('\\') == std::string_view::npos && (!entities || s.find('&') == std::string_view::npos)) {
    return std::string(s);
  }
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    char c = s[i];
    if (c == '\\' && i + 1 < s.size() && isPunct(static_cast<unsigned char>(s[i + 1]))) {
      out.push_back(s[i + 1]);
      i += 2;
    } else if (c == '&' && entities) {
      size_t n = decodeEntity(s.substr(i), out);
      if (n == 0) out.push_back('&');
      i += n == 0 ? 1 : n;
    } else {
      out.push_back(c);
      ++i;
    }
  }
  return out;
}

namespace {

bool escapedPunct(std::string_view s, size_t i) {
  return s[i] == '\\' && i + 1 < s.size() && isPunct(static_cast<unsigned char>(s[i + 1]));
}

}  // namespace

size_t scanLinkDestination(std::string_view s, size_t i, std::string_view* out) {
  const size_t n = s.size();
  if (i < n && s[i] == '<') {
    for (size_t j = i + 1; j < n; ++j) {
      if (escapedPunct(s, j)) {
        ++j;
      } else if (s[j] == '>') {
        *out = s.substr(i + 1, j - i - 1);
        return j + 1;
      } else if (s[j] == '\n' || s[j] == '<') {
        return kNpos;
      }
    }
    return kNpos;
  }
  int depth = 0;
  size_t j = i;
  for (; j < n; ++j) {
    unsigned char c = static_cast<unsigned char>(s[j]);
    if (escapedPunct(s, j)) {
      ++j;
    } else if (c == '(') {
      if (++depth > 32) return kNpos;
    } else if (c == ')') {
      if (depth == 0) break;
      --depth;
    } else if (c <= 0x20 || c == 0x7F) {
      break;
    }
  }
  if (depth != 0 || j == i) return kNpos;
  *out = s.substr(i, j - i);
  return j;
}

size_t scanLinkTitle(std::string_view s, size_t i, std::string_view* out) {
  const size_t n = s.size();
  if (i >= n) return kNpos;
  const char open = s[i];
  const char close = open == '(' ? ')' : open;
  if (open != '"' && open != '\'' && open != '(') return kNpos;
  for (size_t j = i + 1; j < n; ++j) {
    if (escapedPunct(s, j)) {
      ++j;
    } else if (s[j] == close) {
      *out = s.substr(i + 1, j - i - 1);
      return j + 1;
    } else if (open == '(' && s[j] == '(') {
      return kNpos;
    }
  }
  return kNpos;
}

size_t scanLinkLabel(std::string_view s, size_t i, std::string_view* out) {
  const size_t n = s.size();
  if (i >= n || s[i] != '[') return kNpos;
  for (size_t j = i + 1; j < n && j - i - 1 <= 999; ++j) {
    if (escapedPunct(s, j)) {
      ++j;
    } else if (s[j] == ']') {
      if (j - i - 1 > 999) return kNpos;
      *out = s.substr(i + 1, j - i - 1);
      return j + 1;
    } else if (s[j] == '[') {
      return kNpos;
    }
  }
  return kNpos;
}

const Reference* InlineParser::findRef(std::string_view label) const {
  if (refs_.empty()) return nullptr;
  std::string key = referenceKey(label);
  if (key.empty()) return nullptr;
  auto it = refs_.find(key);
  return it == refs_.end() ? nullptr : &it->second;
}

// A bracket leaves its text in the running text; only a link made from it splits that
// text (most brackets in prose make no link).
bool InlineParser::openBracket(bool image) {
  if (last_close_bracket_ == kUnknown) {
    const void* q = memrchr(data_.data(), ']', data_.size());
    last_close_bracket_ = q ? static_cast<size_t>(static_cast<const char*>(q) - data_.data()) : kNpos;
  }
  if (last_close_bracket_ == kNpos || last_close_bracket_ < pos_) {
    pos_ += image ? 2 : 1;  // no "]" follows: this bracket never closes
    return true;
  }
  brackets_.push_back(Bracket{parent_->last_child, pos_, last_delim_, links_made_, image});
  pos_ += image ? 2 : 1;
  return true;
}

// The part after "](": white space, a destination, white space and a title, white space,
// ")". Returns the index past the ")", or npos.
size_t InlineParser::inlineTarget(size_t i, bool image, LinkTarget* t) {
  const size_t n = data_.size();
  const size_t j = skipWhite(data_, i);
  if (j < n && data_[j] == ')') {
    *t = LinkTarget{};
    return j + 1;
  }
  std::string_view dest;
  size_t k = scanLinkDestination(data_, j, &dest);
  if (k == kNpos) {
    charge(n - j < 64 ? n - j : 64);
    return kNpos;
  }
  charge(k - i);
  size_t end = titleAndClose(k, dest, t);
  return end != kNpos || !image ? end : spacedTarget(j, t);
}

// After a destination that ends at k: white space and a title, white space, ")".
size_t InlineParser::titleAndClose(size_t k, std::string_view dest, LinkTarget* t) {
  const size_t n = data_.size();
  size_t m = skipWhite(data_, k);
  std::string_view title;
  if (m > k && m < n && (data_[m] == '"' || data_[m] == '\'' || data_[m] == '(')) {
    size_t e = scanLinkTitle(data_, m, &title);
    if (e == kNpos) return kNpos;
    charge(e - m);
    m = skipWhite(data_, e);
  }
  if (m >= n || data_[m] != ')') return kNpos;
  *t = LinkTarget{dest, title};
  return m + 1;
}

// Page texts write the file names of images with spaces as they are ("(my holiday
// photo.jpg)"): an image destination without angle brackets may hold spaces when it stays
// on one line and the whole of it, up to a title or the ")", is nothing else.
size_t InlineParser::spacedTarget(size_t j, LinkTarget* t) {
  const size_t n = data_.size();
  if (j >= n || data_[j] == '<') return kNpos;
  size_t k = j;
  int depth = 0;
  for (; k < n; ++k) {
    char c = data_[k];
    if (escapedPunct(data_, k)) {
      ++k;
    } else if (c == '\n' || c == '<' || static_cast<unsigned char>(c) < 0x20) {
      return kNpos;
    } else if ((c == '"' || c == '\'') && data_[k - 1] == ' ') {
      break;
    } else if (c == '(') {
      if (data_[k - 1] == ' ' || ++depth > 32) break;
    } else if (c == ')') {
      if (depth == 0) break;
      --depth;
    }
  }
  charge(k - j);
  size_t e = k;
  while (e > j && data_[e - 1] == ' ') --e;
  if (k >= n || e == j || data_.substr(j, e - j).find(' ') == std::string_view::npos) return kNpos;
  return titleAndClose(e, data_.substr(j, e - j), t);
}

namespace {

// True when text can stand as a reference label: not too long, no unescaped bracket.
bool isLabelText(std::string_view text) {
  if (text.size() > 999) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    if (escapedPunct(text, i)) {
      ++i;
    } else if (text[i] == '[' || text[i] == ']') {
      return false;
    }
  }
  return true;
}

}  // namespace

// A "]" closes the innermost open bracket as a link or an image when a destination follows
// it, inline or by reference.
bool InlineParser::closeBracket() {
  if (brackets_.empty()) return false;
  const Bracket b = brackets_.back();
  brackets_.pop_back();
  if ((!b.image && b.links != links_made_) || spent()) return false;

  const size_t close = pos_;
  LinkTarget target;
  const size_t end = bracketTarget(b, close, &target);
  if (end == kNpos) return false;
  Node* anchor = nullptr;
  if (!cutBracket(b, close, &anchor)) return false;

  Node* link = arena_.NewNode(b.image ? NodeKind::Image : NodeKind::Link);
  link->destination() = unescapeLink(target.dest, false);
  if (!target.title.empty()) link->title() = unescapeLink(target.title, true);
  fillLink(link, b, anchor ? anchor->next : parent_->first_child, close);
  if (anchor) {
    insertNodeAfter(anchor, link);
  } else {
    parent_->AppendChild(link);  // the parent holds nothing else now
  }
  pos_ = text_beg_ = end;
  return true;
}

// The destination after the "]" at close of bracket b: an inline one in parentheses, or
// a reference by a following label or by the bracket's own text. Returns the index past
// it, or npos when there is none.
size_t InlineParser::bracketTarget(const Bracket& b, size_t close, LinkTarget* target) {
  const size_t n = data_.size();
  const size_t text_beg = b.pos + (b.image ? 2 : 1);
  size_t end = kNpos;
  if (close + 1 < n && data_[close + 1] == '(') end = inlineTarget(close + 2, b.image, target);
  if (end != kNpos || refs_.empty()) return end;
  std::string_view label;
  size_t label_end = close + 1 < n && data_[close + 1] == '[' ? scanLinkLabel(data_, close + 1, &label) : kNpos;
  const Reference* ref = nullptr;
  if (label_end != kNpos && !label.empty()) {
    ref = findRef(label);
  } else if (std::string_view txt = data_.substr(text_beg, close - text_beg); isLabelText(txt)) {
    ref = findRef(txt);
  }
  if (!ref) return kNpos;
  *target = LinkTarget{ref->link, ref->title};
  return label_end != kNpos ? label_end : close + 1;
}

// Ends the running text at close and cuts the bracket of b out of the text node that holds
// it: the first one after the node that was last when the bracket was seen. Sets *anchor
// to the node the link goes after (null: it goes first). False when the bracket is not
// where it should be.
bool InlineParser::cutBracket(const Bracket& b, size_t close, Node** anchor) {
  flush(close);
  text_beg_ = close;
  const size_t len = b.image ? 2 : 1;
  Node* t = b.before ? b.before->next : parent_->first_child;
  if (!t || t->kind != NodeKind::Text || t->literal.data() < data_.data() || t->literal.data() > data_.data() + b.pos ||
      t->literal.data() + t->literal.size() < data_.data() + b.pos + len) {
    return false;
  }
  const size_t t_beg = static_cast<size_t>(t->literal.data() - data_.data());
  const size_t t_end = t_beg + t->literal.size();
  if (t_end > b.pos + len) insertNodeAfter(t, text(data_.substr(b.pos + len, t_end - b.pos - len)));
  *anchor = t;
  if (b.pos > t_beg) {
    t->literal = data_.substr(t_beg, b.pos - t_beg);
  } else {
    *anchor = t->prev;
    unlinkNode(t);
  }
  return true;
}

// Gives link its content: the nodes from first on, which were the bracket's text. An
// image's description is kept as written, its characters and never its markup; a link
// keeps its nodes, with its emphasis resolved and bare addresses inside left as text.
void InlineParser::fillLink(Node* link, const Bracket& b, Node* first, size_t close) {
  const size_t text_beg = b.pos + (b.image ? 2 : 1);
  if (b.image) {
    for (Node* x = first; x;) {
      Node* next = x->next;
      unlinkNode(x);
      x = next;
    }
    while (last_delim_ > b.delim_below) removeDelim(last_delim_);
    while (!autolinks_.empty() && autolinks_.back().pos > b.pos) autolinks_.pop_back();
    link->AppendChild(text(data_.substr(text_beg, close - text_beg)));
    return;
  }
  for (Node* x = first; x;) {
    Node* next = x->next;
    unlinkNode(x);
    link->AppendChild(x);
    x = next;
  }
  while (!autolinks_.empty() && autolinks_.back().pos > b.pos) {
    Node* a = autolinks_.back().node;
    autolinks_.pop_back();
    Node* at = a->first_child;
    unlinkNode(at);
    insertNodeAfter(a, at);
    unlinkNode(a);
    split_texts_ = true;
  }
  processEmphasis(b.delim_below);
  ++links_made_;
}

namespace {

bool hasPrefixFold(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (toLowerAscii(static_cast<unsigned char>(s[i])) != prefix[i]) return false;
  }
  return true;
}

constexpr std::string_view kSchemes[] = {"http://", "https://", "ftp://", "file://", "mailto:"};

bool isSafeLink(std::string_view link) {
  for (std::string_view p : kSchemes) {
    if (link.size() > p.size() && hasPrefixFold(link, p) &&
        (isAlnum(static_cast<unsigned char>(link[p.size()])) || (p == "file://" && link[p.size()] == '/'))) {
      return true;
    }
  }
  return false;
}

bool isEndOfLink(unsigned char c) { return isSpace(c) || c == '<'; }

// True when d[0, end) ends with an entity of two to five lower-case letters ("&amp;").
bool endsWithEntity(std::string_view d, size_t end) {
  size_t k = end - 1;  // the ';'
  size_t letters = 0;
  while (k > 0 && letters < 6 && d[k - 1] >= 'a' && d[k - 1] <= 'z') --k, ++letters;
  return letters >= 2 && letters <= 5 && k > 0 && d[k - 1] == '&';
}

// A URL as raw anchors hold one: a scheme or "/", then URL characters.
size_t matchAnchorUrl(std::string_view s, size_t i) {
  size_t start;
  if (s.substr(i).starts_with("http://")) {
    start = i + 7;
  } else if (s.substr(i).starts_with("https://")) {
    start = i + 8;
  } else if (s.substr(i).starts_with("ftp://")) {
    start = i + 6;
  } else if (i < s.size() && s[i] == '/') {
    start = i + 1;
  } else {
    return 0;
  }
  constexpr std::string_view kUrlChars = "-+&@#/%?=~_|!:,.;()";
  size_t j = start;
  while (j < s.size() &&
         (isAlnum(static_cast<unsigned char>(s[j])) || kUrlChars.find(s[j]) != std::string_view::npos)) {
    ++j;
  }
  return j > start ? j : 0;
}

bool isAnchorSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// Length of a raw anchor "<a href="URL">URL</a>" (with an optional title) at s, or 0.
size_t matchAnchor(std::string_view s) {
  if (!s.starts_with("<a") || s.size() < 3 || !isAnchorSpace(s[2])) return 0;
  size_t i = 3;
  if (!s.substr(i).starts_with("href=\"")) return 0;
  i = matchAnchorUrl(s, i + 6);
  if (i == 0 || i >= s.size() || s[i] != '"') return 0;
  ++i;
  if (i + 8 <= s.size() && isAnchorSpace(s[i]) && s.substr(i + 1).starts_with("title=\"")) {
    size_t j = i + 8;
    while (j < s.size() && s[j] != '"' && s[j] != '<' && s[j] != '>') ++j;
    if (j > i + 8 && j < s.size() && s[j] == '"') i = j + 1;
  }
  if (i < s.size() && isAnchorSpace(s[i])) ++i;
  if (i >= s.size() || s[i] != '>') return 0;
  i = matchAnchorUrl(s, i + 1);
  if (i == 0 || !s.substr(i).starts_with("</a>")) return 0;
  return i + 4;
}

}  // namespace

// At a ":": a bare address whose scheme (starting a word) ends there.
bool InlineParser::bareAutoLink() {
  const std::string_view data = data_;
  const size_t colon = pos_;
  if (spent()) return false;
  size_t offset = kNpos;
  for (std::string_view scheme : {"http", "https", "ftp", "file", "mailto"}) {
    if (colon >= text_beg_ + scheme.size() && hasPrefixFold(data.substr(colon - scheme.size()), scheme)) {
      offset = colon - scheme.size();
      break;
    }
  }
  if (offset == kNpos || (offset > 0 && isLetter(static_cast<unsigned char>(data[offset - 1]))) ||
      data.size() < offset + 6) {
    return false;
  }

  // Inside the text of a raw anchor "<a href="URL">URL</a>": pass the rest of the anchor
  // through.
  if (anchor_at_ != kNpos && anchor_at_ < offset) {
    const size_t start = anchor_at_;
    size_t m = matchAnchor(data.substr(start));
    charge(m);
    if (m > offset - start) {
      Node* h = arena_.NewNode(NodeKind::HtmlSpan);
      h->literal = data.substr(offset, start + m - offset);
      put(h, offset, start + m);
      return true;
    }
  }

  std::string_view d = data.substr(offset);
  if (!isSafeLink(d)) return false;

  // Inside the text of a possible link the address ends at the first "]".
  const bool in_brackets = !brackets_.empty();
  size_t link_end = 0;
  while (link_end < d.size() && !isEndOfLink(static_cast<unsigned char>(d[link_end])) &&
         !(in_brackets && d[link_end] == ']')) {
    ++link_end;
  }
  charge(link_end);
  // Trailing punctuation is not part of the link, nor are emphasis markers after it.
  while (link_end > 8 && (d[link_end - 1] == '*' || d[link_end - 1] == '~')) --link_end;
  if ((d[link_end - 1] == '.' || d[link_end - 1] == ',') && d[link_end - 2] != '\\') --link_end;
  if (d[link_end - 1] == ';' && d[link_end - 2] != '\\' && !endsWithEntity(d, link_end)) {
    --link_end;
  }
  // A closing bracket or quote belongs to the link only if it is opened inside it.
  char last = d[link_end - 1];
  char open = last == '"' ? '"' : last == '\'' ? '\'' : last == ')' ? '(' : last == ']' ? '[' : last == '}' ? '{' : 0;
  if (open != 0) {
    long buf_end = static_cast<long>(offset + link_end) - 2;
    int depth = 1;
    long scanned = 0;
    while (buf_end >= 0 && data[buf_end] != '\n' && depth != 0) {
      if (data[buf_end] == last) ++depth;
      if (data[buf_end] == open) --depth;
      --buf_end;
      ++scanned;
    }
    charge(static_cast<size_t>(scanned));
    if (depth == 0) --link_end;
  }

  std::string_view raw = d.substr(0, link_end);
  std::string u = unescapeLink(raw, false);
  if (u.empty()) {
    put(nullptr, offset, offset + link_end);
    return true;
  }
  Node* l = arena_.NewNode(NodeKind::Link);
  l->destination() = u;
  l->AppendChild(text(u == raw ? raw : arena_.Keep(u)));
  put(l, offset, offset + link_end);
  autolinks_.push_back(AutoLink{offset, l});
  return true;
}

}  // namespace davsite::markdown::internal
