// Links and images ("[text](dest "title")", reference and shortcut forms) and bare
// autolinks (http://, https://, ftp://, file:// and mailto:).
#include <optional>
#include <string>

#include "markdown/arena.h"
#include "markdown/entities.h"
#include "markdown/parser.h"
#include "markdown/scan.h"

namespace davsite::markdown::internal {

// Removes the backslash of every backslash escape.
std::string unescapeText(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    size_t org = i;
    while (i < s.size() && s[i] != '\\') ++i;
    out.append(s.substr(org, i - org));
    if (i + 1 >= s.size()) break;
    out.push_back(s[i + 1]);
    i += 2;
  }
  return out;
}

namespace {

// Where the text of a link ends: the index of the ']' that closes the '[' at d[0], or
// d.size() when none does. *has_nl tells whether the text holds a line feed.
size_t linkTextEnd(std::string_view d, bool* has_nl) {
  const size_t n = d.size();
  size_t i = 1;
  for (int level = 1; level > 0 && i < n; ++i) {
    char c = d[i];
    if (c == '\n') {
      *has_nl = true;
    } else if (d[i - 1] == '\\') {
      continue;
    } else if (c == '[') {
      ++level;
    } else if (c == ']') {
      if (--level <= 0) --i;
    }
  }
  return i;
}

// Link text with line breaks, as a reference id: each line feed becomes one space.
std::string collapseLines(std::string_view d, size_t txt_end) {
  std::string id;
  for (size_t j = 1; j < txt_end; ++j) {
    if (d[j] != '\n') {
      id.push_back(d[j]);
    } else if (d[j - 1] != ' ') {
      id.push_back(' ');
    }
  }
  return id;
}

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

const Reference* Parser::findRef(std::string_view id) {
  if (refs_.empty() || id.size() > 999) return nullptr;
  auto it = refs_.find(referenceKey(id));
  return it == refs_.end() ? nullptr : &it->second;
}

size_t Parser::link(std::string_view data, size_t offset, Node** out) {
  if (spent()) return 0;
  // Links inside link text only where the bracket does not follow a bracket.
  if (inside_link_ && offset > 0 && data[offset - 1] == '[') return 0;
  const bool image = data[offset] == '!';
  if (image) ++offset;
  std::string_view d = data.substr(offset);

  bool text_has_nl = false;
  const size_t txt_end = linkTextEnd(d, &text_has_nl);
  charge(txt_end);
  if (txt_end >= d.size()) return 0;
  const size_t i = skipSpace(d, txt_end + 1);
  std::optional<LinkTarget> target;
  if (i < d.size() && d[i] == '(') {
    target = inlineTarget(d, i + 1);
  } else if (i + 1 < d.size() && d[i] == '[' && d[i + 1] != '^') {
    target = referenceTarget(d, i + 1, txt_end, text_has_nl);
  } else {
    // Shortcut reference: [id].
    target = fromReference(textReference(d, txt_end, text_has_nl), txt_end + 1);
  }
  if (!target) return 0;
  *out = linkNode(d.substr(1, txt_end - 1), image, *target);
  return image ? target->end + 1 : target->end;
}

const Reference* Parser::textReference(std::string_view d, size_t txt_end, bool text_has_nl) {
  return text_has_nl ? findRef(collapseLines(d, txt_end)) : findRef(d.substr(1, txt_end - 1));
}

std::optional<LinkTarget> Parser::fromReference(const Reference* ref, size_t end) {
  if (!ref) return std::nullopt;
  return LinkTarget{ref->link, ref->title, end};
}

std::optional<LinkTarget> Parser::inlineTarget(std::string_view d, size_t i) {
  const size_t n = d.size();
  i = skipSpace(d, i);
  size_t link_b = i;
  int brace = 0;
  while (i < n) {
    char c = d[i];
    if (c == '\\') {
      i += 2;
    } else if (c == '(') {
      ++brace, ++i;
    } else if (c == ')') {
      if (brace <= 0) break;
      --brace, ++i;
    } else if (c == '\'' || c == '"') {
      break;
    } else {
      ++i;
    }
  }
  charge(i);
  if (i >= n) return std::nullopt;
  size_t link_e = i;
  size_t title_b = 0, title_e = 0;
  if (d[i] == '\'' || d[i] == '"') {
    ++i;
    title_b = i;
    bool closed = false;
    while (i < n) {
      if (d[i] == '\\') {
        ++i;
      } else if (d[i] == d[title_b - 1]) {
        closed = true;
      } else if (closed && d[i] == ')') {
        break;
      }
      ++i;
    }
    charge(i);
    if (i >= n) return std::nullopt;
    title_e = i - 1;
    while (title_e > title_b && isSpace(static_cast<unsigned char>(d[title_e]))) --title_e;
    if (d[title_e] != '\'' && d[title_e] != '"') {
      // The title has no closing quote: all up to the parenthesis is the destination.
      title_b = title_e = 0;
      link_e = i;
    }
  }
  while (link_e > link_b && isSpace(static_cast<unsigned char>(d[link_e - 1]))) --link_e;
  if (link_b < n && d[link_b] == '<') ++link_b;
  if (link_e > link_b && d[link_e - 1] == '>') --link_e;
  LinkTarget t{{}, {}, i + 1};
  if (link_e > link_b) t.dest = d.substr(link_b, link_e - link_b);
  if (title_e > title_b) t.title = d.substr(title_b, title_e - title_b);
  return t;
}

std::optional<LinkTarget> Parser::referenceTarget(std::string_view d, size_t i, size_t txt_end, bool text_has_nl) {
  const size_t id_b = i;
  i = skipUntilChar(d, i, ']');
  if (i >= d.size()) return std::nullopt;
  // [text][] takes the text as its id.
  const Reference* ref = id_b == i ? textReference(d, txt_end, text_has_nl) : findRef(d.substr(id_b, i - id_b));
  return fromReference(ref, i + 1);
}

Node* Parser::linkNode(std::string_view text, bool image, const LinkTarget& target) {
  Node* node = arena_.NewNode(image ? NodeKind::Image : NodeKind::Link);
  node->destination() = unescapeText(target.dest);
  node->title() = unescapeEntities(target.title);
  if (image) {
    // The description is kept as written: its characters, never its markup.
    node->AppendChild(newText(text));
    return node;
  }
  bool saved = inside_link_;
  inside_link_ = true;
  inlines(node, text);
  inside_link_ = saved;
  return node;
}

size_t Parser::maybeAutoLink(std::string_view data, size_t offset, Node** out) {
  if (inside_link_ || data.size() < offset + 6 || spent()) return 0;
  std::string_view head = data.substr(offset, 8);
  bool any = false;
  for (std::string_view p : kSchemes) {
    if (hasPrefixFold(head, p)) any = true;
  }
  if (!any) return 0;

  // Inside the text of a raw anchor: pass the rest of the anchor through.
  {
    size_t start = offset;
    size_t limit = offset > 4096 ? offset - 4096 : 0;
    while (start > limit && data[start] != '<') --start;
    if (data[start] == '<') {
      size_t m = matchAnchor(data.substr(start));
      if (m > offset - start) {
        Node* h = arena_.NewNode(NodeKind::HtmlSpan);
        h->literal = data.substr(offset, start + m - offset);
        *out = h;
        return start + m - offset;
      }
    }
    charge(offset - start);
  }

  // The scheme must start a word.
  if (offset > 0 && isLetter(static_cast<unsigned char>(data[offset - 1]))) return 0;
  std::string_view d = data.substr(offset);
  if (!isSafeLink(d)) return 0;

  size_t link_end = 0;
  while (link_end < d.size() && !isEndOfLink(static_cast<unsigned char>(d[link_end]))) ++link_end;
  charge(link_end);
  // Trailing punctuation is not part of the link.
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

  std::string u = unescapeText(d.substr(0, link_end));
  if (!u.empty()) {
    Node* l = arena_.NewNode(NodeKind::Link);
    l->destination() = u;
    l->AppendChild(newText(keep(u)));
    *out = l;
  }
  return link_end;
}

}  // namespace davsite::markdown::internal
