// Emphasis ("*" or "_"), strong emphasis (doubled) and strikethrough ("~~"). An opening run
// must not be followed by white space; a closing single marker must follow a non-space
// and be followed by white space, punctuation or the end (no intra-word emphasis). A
// single "~" is plain text. Emphasis nests: a doubled run inside single emphasis belongs
// to the inner strong emphasis.
#include "markdown/arena.h"
#include "markdown/parser.h"
#include "markdown/scan.h"

namespace davsite::markdown::internal {

// Index of the next candidate closing marker c, skipping code spans and link texts;
// -1 when there is none.
long Parser::findEmphChar(std::string_view d, char c) {
  const size_t n = d.size();
  size_t i = 0;
  long result = -1;
  while (i < n) {
    while (i < n && d[i] != c && d[i] != '`' && d[i] != '[') ++i;
    if (i >= n) break;
    if (i != 0 && d[i - 1] == '\\') {
      ++i;
      continue;
    }
    if (d[i] == c) {
      result = static_cast<long>(i);
      break;
    }
    size_t tmp = 0;
    if (d[i] == '`') {
      ++i;
      while (i < n && d[i] != '`') {
        if (tmp == 0 && d[i] == c) tmp = i;
        ++i;
      }
      if (i >= n) {
        result = tmp ? static_cast<long>(tmp) : -1;
        break;
      }
      ++i;
    } else {
      ++i;
      while (i < n && d[i] != ']') {
        if (tmp == 0 && d[i] == c) tmp = i;
        ++i;
      }
      ++i;
      while (i < n && (d[i] == ' ' || d[i] == '\n')) ++i;
      if (i >= n) {
        result = tmp ? static_cast<long>(tmp) : -1;
        break;
      }
      if (d[i] != '[' && d[i] != '(') {
        if (tmp > 0) {
          result = static_cast<long>(tmp);
          break;
        }
        continue;
      }
      char cc = d[i];
      ++i;
      bool found = false;
      while (i < n && d[i] != cc) {
        if (tmp == 0 && d[i] == c) {
          result = static_cast<long>(i);
          found = true;
          break;
        }
        ++i;
      }
      if (found) break;
      if (i >= n) {
        result = tmp ? static_cast<long>(tmp) : -1;
        break;
      }
      ++i;
    }
  }
  charge(i < n ? i : n);
  return result;
}

size_t Parser::emphasis(std::string_view data, size_t offset, Node** out) {
  if (spent()) return 0;
  std::string_view d = data.substr(offset);
  const char c = d[0];
  const size_t n = d.size();
  if (n > 2 && d[1] != c) {
    if (isSpace(static_cast<unsigned char>(d[1])) || c == '~') return 0;
    size_t r = helperEmphasis(d.substr(1), c, false, out);
    return r == 0 ? 0 : r + 1;
  }
  if (n > 3 && d[1] == c && d[2] != c) {
    if (isSpace(static_cast<unsigned char>(d[2]))) return 0;
    size_t r = helperDoubleEmphasis(d.substr(2), c, false, out);
    return r == 0 ? 0 : r + 2;
  }
  if (n > 4 && d[1] == c && d[2] == c && d[3] != c) {
    if (c == '~' || isSpace(static_cast<unsigned char>(d[3]))) return 0;
    size_t r = helperTripleEmphasis(d, 3, c, out);
    return r == 0 ? 0 : r + 3;
  }
  return 0;
}

size_t Parser::helperEmphasis(std::string_view d, char c, bool from_triple, Node** out) {
  const size_t n = d.size();
  size_t i = from_triple ? 2 : 0;  // coming from a triple run: skip the inner pair
  while (i < n) {
    long pos = findEmphChar(d.substr(i), c);
    if (pos < 0) return 0;
    i += static_cast<size_t>(pos);
    if (i + 1 < n && d[i + 1] == c) {
      // A run of markers: it opens or closes inner emphasis. An odd run right after text
      // also closes this one with its last marker.
      size_t run_end = skipChar(d, i, c);
      bool closes = i > 0 && !isSpace(static_cast<unsigned char>(d[i - 1])) && ((run_end - i) & 1) == 1;
      if (!closes) {
        i = run_end;
        continue;
      }
      i = run_end - 1;
    }
    if (i == 0 || isSpace(static_cast<unsigned char>(d[i - 1]))) return 0;
    if (!(i + 1 == n || isSpace(static_cast<unsigned char>(d[i + 1])) ||
          isPunct(static_cast<unsigned char>(d[i + 1])))) {
      return 0;
    }
    Node* em = arena_.NewNode(NodeKind::Emph);
    inlines(em, d.substr(0, i));
    *out = em;
    return i + 1;
  }
  return 0;
}

size_t Parser::helperDoubleEmphasis(std::string_view d, char c, bool from_triple, Node** out) {
  const size_t n = d.size();
  size_t i = from_triple ? 1 : 0;  // coming from a triple run: the inner single marker
  while (i < n) {
    long pos = findEmphChar(d.substr(i), c);
    if (pos <= 0) return 0;
    i += static_cast<size_t>(pos);
    if (i + 1 < n && d[i] == c && d[i + 1] == c && !isSpace(static_cast<unsigned char>(d[i - 1]))) {
      Node* s = arena_.NewNode(c == '~' ? NodeKind::Del : NodeKind::Strong);
      inlines(s, d.substr(0, i));
      *out = s;
      return i + 2;
    }
    ++i;
  }
  return 0;
}

size_t Parser::helperTripleEmphasis(std::string_view orig, size_t offset, char c, Node** out) {
  std::string_view d = orig.substr(offset);
  const size_t n = d.size();
  size_t i = 0;
  while (i < n) {
    long pos = findEmphChar(d.substr(i), c);
    if (pos <= 0) return 0;
    i += static_cast<size_t>(pos);
    if (isSpace(static_cast<unsigned char>(d[i - 1]))) return 0;
    if (i + 2 < n && d[i + 1] == c && d[i + 2] == c) {
      Node* strong = arena_.NewNode(NodeKind::Strong);
      Node* em = arena_.NewNode(NodeKind::Emph);
      strong->AppendChild(em);
      inlines(em, d.substr(0, i));
      *out = strong;
      return i + 3;
    }
    if (i + 1 < n && d[i + 1] == c) {
      // "***a** b*": strong inside emphasis.
      size_t len = helperEmphasis(orig.substr(offset - 2), c, true, out);
      return len == 0 ? 0 : len - 2;
    }
    // "***a* b**": emphasis inside strong.
    size_t len = helperDoubleEmphasis(orig.substr(offset - 1), c, true, out);
    return len == 0 ? 0 : len - 1;
  }
  return 0;
}

}  // namespace davsite::markdown::internal
