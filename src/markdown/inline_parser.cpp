// The inline scan: the loop that hands special bytes to their handlers and keeps the bytes
// between them as text, and the small handlers (line ends, escapes, character references,
// code spans, math).
#include <array>
#include <cstring>

#include "internal/arena.h"
#include "internal/entities.h"
#include "internal/inline.h"
#include "internal/parser.h"
#include "internal/scan.h"

namespace davsite::markdown::internal {
namespace {

enum Handler : uint8_t {
  kNone,
  kDelim,
  kCodeSpan,
  kLineFeed,
  kOpenBracket,
  kCloseBracket,
  kLeftAngle,
  kBackslash,
  kEntity,
  kBang,
  kAutoLink,
  kMath,
};

constexpr std::array<uint8_t, 256> makeHandlers() {
  std::array<uint8_t, 256> t{};
  t['*'] = t['_'] = t['~'] = kDelim;
  t['`'] = kCodeSpan;
  t['\n'] = kLineFeed;
  t['['] = kOpenBracket;
  t[']'] = kCloseBracket;
  t['<'] = kLeftAngle;
  t['\\'] = kBackslash;
  t['&'] = kEntity;
  t['!'] = kBang;
  t[':'] = kAutoLink;
  t['$'] = kMath;
  return t;
}
constexpr std::array<uint8_t, 256> kHandlers = makeHandlers();

}  // namespace

void Parser::parseInlines(Node* block) {
  if (!inlines_) inlines_ = std::make_unique<InlineParser>(arena_, refs_);
  inlines_->parse(block);
}

// Runs the handler of the byte at pos_; false when the byte is ordinary text. A handler
// that returns true has moved pos_ on (and put any node it made).
inline bool InlineParser::handle(uint8_t h) {
  const size_t n = data_.size();
  switch (h) {
    case kDelim: return delimiterRun();
    case kCodeSpan: return codeSpan();
    case kLineFeed: return lineFeed();
    case kOpenBracket: return openBracket(false);
    case kCloseBracket: return closeBracket();
    case kLeftAngle: return leftAngle();
    case kBackslash: return backslash();
    case kEntity: return entity();
    case kBang: return pos_ + 1 < n && data_[pos_ + 1] == '[' && openBracket(true);
    case kAutoLink: return bareAutoLink();
    case kMath: return math();
    default: return false;
  }
}

void InlineParser::parse(Node* block) {
  data_ = block->literal;
  block->literal = {};
  parent_ = block;
  pos_ = text_beg_ = 0;
  budget_ = 16 * data_.size() + 65536;
  used_ = 0;
  delims_.clear();
  last_delim_ = -1;
  last_closer_.fill(kUnknown);
  last_close_bracket_ = kUnknown;
  split_texts_ = false;
  anchor_at_ = std::string_view::npos;
  openers_seen_.fill(false);
  brackets_.clear();
  links_made_ = 0;
  autolinks_.clear();
  backtick_runs_.clear();
  backticks_scanned_ = false;
  dollar_ = comment_ = pi_ = cdata_ = gt_ = dquote_ = squote_ = NextCache{};

  const size_t n = data_.size();
  const char* d = data_.data();
  const unsigned char* u = reinterpret_cast<const unsigned char*>(d);
  while (pos_ < n) {
    // Characters without a handler, four at a time.
    size_t p = pos_;
    while (p + 4 <= n && (kHandlers[u[p]] | kHandlers[u[p + 1]] | kHandlers[u[p + 2]] | kHandlers[u[p + 3]]) == kNone) {
      p += 4;
    }
    while (p < n && kHandlers[u[p]] == kNone) ++p;
    pos_ = p;
    if (p >= n) break;
    if (!handle(kHandlers[u[p]])) ++pos_;
  }
  // Spaces at the end of the block are dropped.
  size_t end = n;
  while (end > text_beg_ && d[end - 1] == ' ') --end;
  flush(end);
  processEmphasis(-1);
  if (split_texts_) mergeTexts();
}

// A line feed. Two or more spaces before it make a hard break; fewer are dropped, and so
// is the indentation of the next line. A soft line break stays in the text as a line
// feed; at the end of the block it is dropped with the spaces before it.
bool InlineParser::lineFeed() {
  const size_t n = data_.size();
  size_t sp = pos_;
  while (sp > text_beg_ && data_[sp - 1] == ' ') --sp;
  if (pos_ + 1 >= n) {
    put(nullptr, sp, n);
    return true;
  }
  const size_t next = skipBlanks(data_, pos_ + 1);
  if (pos_ - sp >= 2) {
    put(arena_.NewNode(NodeKind::Hardbreak), sp, next);
    return true;
  }
  if (sp < pos_) {
    put(nullptr, sp, pos_);  // the line feed is seen again, without the space
    return true;
  }
  if (next == pos_ + 1) return false;
  put(nullptr, pos_ + 1, next);
  return true;
}

// A backslash makes the punctuation after it literal (and no smart punctuation applies to
// it); before a line feed it is a hard break; at the very end it is dropped.
bool InlineParser::backslash() {
  const size_t n = data_.size();
  if (pos_ + 1 >= n) {
    put(nullptr, pos_, n);
    return true;
  }
  unsigned char c = static_cast<unsigned char>(data_[pos_ + 1]);
  if (c == '\n') {
    put(arena_.NewNode(NodeKind::Hardbreak), pos_, skipBlanks(data_, pos_ + 2));
    return true;
  }
  if (!isPunct(c)) return false;
  Node* t = text(data_.substr(pos_ + 1, 1));
  t->plain = true;
  put(t, pos_, pos_ + 2);
  return true;
}

bool InlineParser::entity() {
  std::string decoded;
  size_t len = decodeEntity(data_.substr(pos_), decoded);
  if (len == 0) return false;
  Node* t = text(arena_.Keep(decoded));
  t->plain = true;
  put(t, pos_, pos_ + len);
  return true;
}

// A run of n backticks opens a code span that the next run of exactly n closes. Line feeds
// inside become spaces; one space is stripped from each end when both ends have one and
// the content is not all spaces. A run without a closer is literal text.
bool InlineParser::codeSpan() {
  const size_t n = data_.size();
  const size_t start = pos_;
  const size_t open_end = skipChar(data_, start, '`');
  const size_t len = open_end - start;
  size_t close = std::string_view::npos;
  if (!(backticks_scanned_ && (len >= backtick_runs_.size() || backtick_runs_[len] < open_end ||
                               backtick_runs_[len] == std::string_view::npos))) {
    size_t i = open_end;
    while (i < n) {
      const void* q = std::memchr(data_.data() + i, '`', n - i);
      if (!q) {
        i = n;
        break;
      }
      size_t run = static_cast<size_t>(static_cast<const char*>(q) - data_.data());
      size_t run_end = skipChar(data_, run, '`');
      size_t run_len = run_end - run;
      if (run_len >= backtick_runs_.size()) backtick_runs_.resize(run_len + 1, std::string_view::npos);
      backtick_runs_[run_len] = run;
      i = run_end;
      if (run_len == len) {
        close = run;
        break;
      }
    }
    if (i >= n && close == std::string_view::npos) backticks_scanned_ = true;
  }
  if (close == std::string_view::npos) {
    pos_ = open_end;  // the whole run is text
    return true;
  }
  std::string_view content = data_.substr(open_end, close - open_end);
  if (content.find('\n') != std::string_view::npos) {
    std::string s;
    s.reserve(content.size());
    for (size_t i = 0; i < content.size(); ++i) {
      if (content[i] != '\n') {
        s.push_back(content[i]);
        continue;
      }
      s.push_back(' ');
      while (i + 1 < content.size() && (content[i + 1] == ' ' || content[i + 1] == '\t')) ++i;
    }
    content = arena_.Keep(s);
  }
  if (content.size() >= 2 && content.front() == ' ' && content.back() == ' ' &&
      content.find_first_not_of(' ') != std::string_view::npos) {
    content = content.substr(1, content.size() - 2);
  }
  Node* c = arena_.NewNode(NodeKind::Code);
  c->literal = content;
  put(c, start, close + len);
  return true;
}

// First index at or after from where needle starts (npos: none). Queries for one needle
// come with rising positions, so a remembered answer serves every query up to it.
size_t InlineParser::find(NextCache& cache, size_t from, std::string_view needle) {
  if (cache.from != std::string_view::npos && from >= cache.from && from <= cache.at) return cache.at;
  size_t at = data_.find(needle, from);
  charge(at == std::string_view::npos ? data_.size() - from : at - from);
  cache.from = from;
  cache.at = at;
  return at;
}

// Text between two single "$" (the first not followed by "$") is inline math.
bool InlineParser::math() {
  const size_t n = data_.size();
  if (pos_ + 2 >= n || data_[pos_ + 1] == '$') return false;
  size_t end = find(dollar_, pos_ + 1, "$");
  if (end == std::string_view::npos) return false;
  Node* m = arena_.NewNode(NodeKind::Math);
  m->literal = data_.substr(pos_ + 1, end - pos_ - 1);
  put(m, pos_, end + 1);
  return true;
}

// Joins neighbouring text nodes that are neighbours in the source too (the pieces of text
// that unused markers left), so that smart punctuation sees whole runs of text.
void InlineParser::mergeTexts() {
  const char* lo = data_.data();
  const char* hi = lo + data_.size();
  auto inSource = [&](const Node* t) { return t->literal.data() >= lo && t->literal.data() + t->literal.size() <= hi; };
  Node* node = parent_->first_child;
  while (node) {
    if (node->kind == NodeKind::Text && !node->plain && inSource(node)) {
      while (Node* next = node->next) {
        if (next->kind != NodeKind::Text || next->plain || !inSource(next) ||
            node->literal.data() + node->literal.size() != next->literal.data()) {
          break;
        }
        node->literal = std::string_view(node->literal.data(), node->literal.size() + next->literal.size());
        unlinkNode(next);
      }
    }
    // Depth first through the inline containers.
    if (node->first_child && node->kind != NodeKind::Image) {
      node = node->first_child;
      continue;
    }
    while (node != parent_ && !node->next) node = node->parent;
    if (node == parent_) break;
    node = node->next;
  }
}

}  // namespace davsite::markdown::internal
