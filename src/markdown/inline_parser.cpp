// The inline pass: the loop that hands special bytes to their handlers and keeps the bytes
// between them as text, and the small handlers (line breaks, escapes, character
// references, code spans, raw HTML and angle-bracket autolinks, math).
#include <array>
#include <cstring>

#include "markdown/arena.h"
#include "markdown/entities.h"
#include "markdown/parser.h"
#include "markdown/scan.h"

namespace davsite::markdown::internal {
namespace {

enum Handler : uint8_t {
  kNone,
  kEmphasis,
  kCodeSpan,
  kLineBreak,
  kLink,
  kLeftAngle,
  kEscape,
  kEntity,
  kImage,
  kAutoLink,
  kMath,
};

constexpr std::array<uint8_t, 256> makeHandlers() {
  std::array<uint8_t, 256> t{};
  t['*'] = t['_'] = t['~'] = kEmphasis;
  t['`'] = kCodeSpan;
  t[' '] = kLineBreak;
  t['['] = kLink;
  t['<'] = kLeftAngle;
  t['\\'] = kEscape;
  t['&'] = kEntity;
  t['!'] = kImage;
  t['h'] = t['H'] = t['m'] = t['M'] = t['f'] = t['F'] = kAutoLink;
  t['$'] = kMath;
  return t;
}
constexpr std::array<uint8_t, 256> kHandlers = makeHandlers();

// Characters that a backslash makes literal.
constexpr std::string_view kEscapable = "\\`*_{}[]()#+-.!:|&<>~^$";

}  // namespace

Node* Parser::newText(std::string_view s) {
  Node* t = arena_.NewNode(NodeKind::Text);
  t->literal = s;
  return t;
}

void Parser::parseInlines(Node* b) {
  std::string_view content = b->literal;
  b->literal = {};
  budget_ = 16 * content.size() + 65536;
  used_ = 0;
  block_end_ = content.data() + content.size();
  gt_from_ = gt_at_ = nullptr;
  if (code_fail_set_) {
    std::memset(code_fail_, 0, sizeof(code_fail_));
    code_fail_set_ = false;
  }
  inline_depth_ = 0;
  inside_link_ = false;
  inlines(b, content);
}

void Parser::inlines(Node* parent, std::string_view data) {
  if (data.empty()) return;
  if (inline_depth_ >= kMaxInlineDepth) {
    if (data.back() == '\n') data.remove_suffix(1);
    if (!data.empty()) parent->AppendChild(newText(data));
    return;
  }
  ++inline_depth_;
  const size_t n = data.size();
  size_t beg = 0, end = 0;
  while (end < n) {
    uint8_t h = kHandlers[static_cast<unsigned char>(data[end])];
    if (h == kNone) {
      ++end;
      continue;
    }
    Node* node = nullptr;
    size_t consumed = 0;
    switch (h) {
      case kEmphasis: consumed = emphasis(data, end, &node); break;
      case kCodeSpan: consumed = codeSpan(data, end, &node); break;
      case kLineBreak:
        if (end + 1 < n && data[end + 1] != ' ' && data[end + 1] != '\n') {
          ++end;
          continue;
        }
        consumed = maybeLineBreak(data, end, &node);
        if (consumed == 0) {
          // Every space of this run would fail the same way.
          end = skipChar(data, end, ' ');
          continue;
        }
        break;
      case kLink: consumed = link(data, end, &node); break;
      case kLeftAngle: consumed = leftAngle(data, end, &node); break;
      case kEscape: consumed = escape(data, end, &node); break;
      case kEntity: consumed = entity(data, end, &node); break;
      case kImage:
        if (end + 1 < n && data[end + 1] == '[') consumed = link(data, end, &node);
        break;
      case kAutoLink: {
        // Only "ht", "ma", "ft" and "fi" (either case) can start a scheme.
        char next = end + 1 < n ? static_cast<char>(toLowerAscii(static_cast<unsigned char>(data[end + 1]))) : 0;
        char c = static_cast<char>(toLowerAscii(static_cast<unsigned char>(data[end])));
        if ((c == 'h' && next == 't') || (c == 'm' && next == 'a') || (c == 'f' && (next == 't' || next == 'i'))) {
          consumed = maybeAutoLink(data, end, &node);
        }
        break;
      }
      case kMath: consumed = math(data, end, &node); break;
      default: break;
    }
    if (consumed == 0) {
      ++end;
      continue;
    }
    if (end > beg) parent->AppendChild(newText(data.substr(beg, end - beg)));
    if (node) parent->AppendChild(node);
    beg = end + consumed;
    end = beg;
  }
  if (beg < n) {
    if (data[end - 1] == '\n') --end;
    if (end > beg) parent->AppendChild(newText(data.substr(beg, end - beg)));
  }
  --inline_depth_;
}

// Two or more spaces before a line feed make a hard break; a single space there is dropped.
size_t Parser::maybeLineBreak(std::string_view data, size_t offset, Node** out) {
  size_t i = offset;
  while (i < data.size() && data[i] == ' ') ++i;
  if (i < data.size() && data[i] == '\n') {
    if (i - offset >= 2) {
      *out = arena_.NewNode(NodeKind::Hardbreak);
      return i - offset + 1;
    }
    return i - offset;
  }
  return 0;
}

size_t Parser::escape(std::string_view data, size_t offset, Node** out) {
  std::string_view d = data.substr(offset);
  if (d.size() <= 1) return 2;  // a backslash at the very end is dropped
  if (d[1] == '\n') {
    *out = arena_.NewNode(NodeKind::Hardbreak);
    return 2;
  }
  if (kEscapable.find(d[1]) == std::string_view::npos) return 0;
  *out = newText(d.substr(1, 1));
  return 2;
}

size_t Parser::entity(std::string_view data, size_t offset, Node** out) {
  std::string decoded;
  size_t n = decodeEntity(data.substr(offset), decoded);
  if (n == 0) return 0;
  Node* t = newText(keep(decoded));
  t->plain = true;
  *out = t;
  return n;
}

size_t Parser::codeSpan(std::string_view data, size_t offset, Node** out) {
  std::string_view d = data.substr(offset);
  size_t nb = skipChar(d, 0, '`');
  const char* from = d.data() + nb;
  for (size_t k = 1; k <= nb && k < 65; ++k) {
    if (code_fail_[k] && code_fail_[k] <= from) return 0;
  }
  bool found;
  size_t end = findBacktickRun(d, nb, nb, &found);
  charge(end - nb);
  if (!found) {
    if (d.data() + d.size() == block_end_ && nb < 65) {
      if (!code_fail_[nb] || from < code_fail_[nb]) code_fail_[nb] = from;
      code_fail_set_ = true;
    }
    return 0;
  }
  size_t f_beg = nb;
  while (f_beg < end && d[f_beg] == ' ') ++f_beg;
  size_t f_end = end - nb;
  while (f_end > f_beg && d[f_end - 1] == ' ') --f_end;
  if (f_beg != f_end) {
    Node* c = arena_.NewNode(NodeKind::Code);
    c->literal = d.substr(f_beg, f_end - f_beg);
    *out = c;
  }
  return end;
}

size_t Parser::math(std::string_view data, size_t offset, Node** out) {
  std::string_view d = data.substr(offset);
  if (d.size() <= 2 || d[1] == '$' || spent()) return 0;
  size_t end = d.find('$', 1);
  charge(end == std::string_view::npos ? d.size() : end);
  if (end == std::string_view::npos) return 0;
  Node* m = arena_.NewNode(NodeKind::Math);
  m->literal = d.substr(1, end - 1);
  *out = m;
  return end + 1;
}

const char* Parser::nextGreater(const char* p, const char* end) {
  if (!(gt_from_ && p >= gt_from_ && p <= gt_at_)) {
    const void* q = std::memchr(p, '>', static_cast<size_t>(block_end_ - p));
    gt_from_ = p;
    gt_at_ = q ? static_cast<const char*>(q) : block_end_;
  }
  return gt_at_ < end ? gt_at_ : end;
}

namespace {

enum class AutoLinkKind { None, Normal, Email };

// An e-mail address followed by '>': letters, digits, "-._" and exactly one '@'.
size_t isMailtoAutoLink(std::string_view d) {
  int at = 0;
  for (size_t i = 0; i < d.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(d[i]);
    if (isAlnum(c)) continue;
    if (c == '@') {
      ++at;
    } else if (c == '-' || c == '.' || c == '_') {
    } else if (c == '>') {
      return at == 1 ? i + 1 : 0;
    } else {
      return 0;
    }
  }
  return 0;
}

}  // namespace

std::string unescapeText(std::string_view s);

size_t Parser::leftAngle(std::string_view data, size_t offset, Node** out) {
  if (spent()) return 0;
  std::string_view d = data.substr(offset);
  AutoLinkKind kind = AutoLinkKind::None;
  size_t end = 0;
  if (d.size() >= 3) {
    size_t i = d[1] == '/' ? 2 : 1;
    if (isAlnum(static_cast<unsigned char>(d[i]))) {
      while (i < d.size() && (isAlnum(static_cast<unsigned char>(d[i])) || d[i] == '.' || d[i] == '+' || d[i] == '-')) {
        ++i;
      }
      if (i > 1 && i < d.size() && d[i] == '@') {
        if (size_t j = isMailtoAutoLink(d.substr(i)); j != 0) {
          kind = AutoLinkKind::Email;
          end = i + j;
        }
      }
      if (end == 0) {
        if (i > 2 && i < d.size() && d[i] == ':') {
          kind = AutoLinkKind::Normal;
          ++i;
        }
        bool done = false;
        if (i >= d.size()) {
          kind = AutoLinkKind::None;
          done = true;
        } else if (kind == AutoLinkKind::Normal) {
          size_t j = i;
          while (i < d.size()) {
            char c = d[i];
            if (c == '\\') {
              i += 2;
            } else if (c == '>' || c == '\'' || c == '"' || isSpace(static_cast<unsigned char>(c))) {
              break;
            } else {
              ++i;
            }
          }
          charge(i);
          if (i >= d.size()) {
            done = true;
          } else if (i > j && d[i] == '>') {
            end = i + 1;
            done = true;
          } else {
            kind = AutoLinkKind::None;
          }
        }
        if (!done) {
          const char* gt = nextGreater(d.data() + i, d.data() + d.size());
          if (gt < d.data() + d.size()) end = static_cast<size_t>(gt - d.data()) + 1;
        }
      }
    }
  }
  if (size_t c = htmlCommentLength(d); c > 0) {
    end = c;
    kind = AutoLinkKind::None;
  }
  if (end <= 2) return end;
  if (kind == AutoLinkKind::None) {
    Node* h = arena_.NewNode(NodeKind::HtmlSpan);
    h->literal = d.substr(0, end);
    *out = h;
    return end;
  }
  std::string u = unescapeText(d.substr(1, end - 2));
  if (u.empty()) return end;
  Node* l = arena_.NewNode(NodeKind::Link);
  std::string_view shown = u;
  if (kind == AutoLinkKind::Email) {
    l->destination() = "mailto:" + u;
  } else {
    l->destination() = u;
    if (shown.starts_with("mailto://")) {
      shown.remove_prefix(9);
    } else if (shown.starts_with("mailto:")) {
      shown.remove_prefix(7);
    }
  }
  l->AppendChild(newText(keep(shown)));
  *out = l;
  return end;
}

}  // namespace davsite::markdown::internal
