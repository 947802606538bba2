/*
 * Rewrites text in one scan driven by a 256-entry table. process copies stretches without a
 * replacement whole and hands each remaining mark to a handler, along with the text from that mark
 * on. A handler writes the output and returns how many bytes beyond the first it used up, which
 * process then skips. The quote handlers share the two open flags, which outlive a call.
 */
#include "internal/smartypants.h"

#include <array>

#include "internal/chars.h"
#include "internal/html_out.h"

namespace davsite::markdown::internal {
namespace {

bool sp(char c) { return isSpace(static_cast<unsigned char>(c)); }
bool pu(char c) { return isPunct(static_cast<unsigned char>(c)); }
bool wordBoundary(char c) { return c == 0 || sp(c) || pu(c); }
char lower(char c) { return static_cast<char>(toLowerAscii(static_cast<unsigned char>(c))); }
bool digit(char c) { return c >= '0' && c <= '9'; }

// kNone must stay 0: entries that makeActions doesn't set are zero, and process ORs four entries
// together to test them at once.
enum Action : uint8_t { kNone, kSingle, kDouble, kAmp, kLess, kGreater, kParen, kDash, kPeriod, kBacktick, kDigit };

constexpr std::array<uint8_t, 256> makeActions() {
  std::array<uint8_t, 256> t{};
  t['\''] = kSingle;
  t['"'] = kDouble;
  t['&'] = kAmp;
  t['<'] = kLess;
  t['>'] = kGreater;
  t['('] = kParen;
  t['-'] = kDash;
  t['.'] = kPeriod;
  t['`'] = kBacktick;
  // Zero is left out, so 0/5 stays plain, while 10/5 is tried from its 1.
  for (int c = '1'; c <= '9'; ++c) t[c] = kDigit;
  return t;
}
constexpr std::array<uint8_t, 256> kActions = makeActions();

}  // namespace

// Writes an opening or closing quote of the kind ('d' double, 's' single), deciding by
// the characters around it (0 stands for the edge of the text).
size_t SmartyPants::quote(HtmlOut& out, char prev, char next, char kind, bool& open) {
  // The order of the tests matters, as later ones rely on earlier ones having failed. In say "hi"
  // now, the first quote has a space before and a letter after, so it opens; the second has a
  // letter before and a space after, so it closes.
  if (prev == 0 && next == 0) {
    open = !open;
  } else if (sp(prev) && next == 0) {
    open = true;
  } else if (pu(prev) && next == 0) {
    open = false;
  } else if (next == 0) {
    open = false;
  } else if (prev == 0 && sp(next)) {
    open = false;
  } else if (sp(prev) && sp(next)) {
    // With the same class on both sides the neighbours give no direction, so the quote flips the
    // state left by the last one of its kind.
    open = !open;
  } else if (pu(prev) && sp(next)) {
    open = false;
  } else if (sp(next)) {
    open = false;
  } else if (prev == 0 && pu(next)) {
    open = false;
  } else if (sp(prev) && pu(next)) {
    open = true;
  } else if (pu(prev) && pu(next)) {
    open = !open;
  } else if (pu(next)) {
    open = false;
  } else if (prev == 0 || sp(prev) || pu(prev)) {
    open = true;
  } else {
    open = false;
  }
  out += open ? (kind == 'd' ? "&ldquo;" : "&lsquo;") : (kind == 'd' ? "&rdquo;" : "&rsquo;");
  return 0;
}

size_t SmartyPants::singleQuote(HtmlOut& out, char prev, std::string_view t) {
  if (t.size() >= 2) {
    char t1 = lower(t[1]);
    // Two apostrophes count as one double quote, judged by the character after the pair; returning
    // 1 skips the second.
    if (t1 == '\'') {
      quote(out, prev, t.size() >= 3 ? t[2] : 0, 'd', in_double_);
      return 1;
    }
    // An apostrophe in a contraction, as in don't or we'll, is written directly and leaves
    // in_single_ alone, so it can't upset the pairing of real quotes.
    if ((t1 == 's' || t1 == 't' || t1 == 'm' || t1 == 'd') && (t.size() < 3 || wordBoundary(t[2]))) {
      out += "&rsquo;";
      return 0;
    }
    if (t.size() >= 3) {
      char t2 = lower(t[2]);
      if (((t1 == 'r' && t2 == 'e') || (t1 == 'l' && t2 == 'l') || (t1 == 'v' && t2 == 'e')) &&
          (t.size() < 4 || wordBoundary(t[3]))) {
        out += "&rsquo;";
        return 0;
      }
    }
  }
  quote(out, prev, t.size() > 1 ? t[1] : 0, 's', in_single_);
  return 0;
}

// Letter case is ignored, so (C) works like (c). For the four bytes of (TM) the result is 3.
size_t SmartyPants::parens(HtmlOut& out, std::string_view t) {
  if (t.size() >= 3) {
    char t1 = lower(t[1]);
    char t2 = lower(t[2]);
    if (t1 == 'c' && t2 == ')') {
      out += "&copy;";
      return 2;
    }
    if (t1 == 'r' && t2 == ')') {
      out += "&reg;";
      return 2;
    }
    if (t.size() >= 4 && t1 == 't' && t2 == 'm' && t[3] == ')') {
      out += "&trade;";
      return 3;
    }
  }
  out.push_back('(');
  return 0;
}

// The longer form is tested first, otherwise three hyphens would become an en dash and a hyphen.
// Five give an em dash, then an en dash.
size_t SmartyPants::dash(HtmlOut& out, std::string_view t) {
  if (t.size() >= 3 && t[1] == '-' && t[2] == '-') {
    out += "&mdash;";
    return 2;
  }
  if (t.size() >= 2 && t[1] == '-') {
    out += "&ndash;";
    return 1;
  }
  out.push_back('-');
  return 0;
}

size_t SmartyPants::period(HtmlOut& out, std::string_view t) {
  if (t.size() >= 3 && t[1] == '.' && t[2] == '.') {
    out += "&hellip;";
    return 2;
  }
  // The spaced form covers five bytes, hence 4 to skip.
  if (t.size() >= 5 && t[1] == ' ' && t[2] == '.' && t[3] == ' ' && t[4] == '.') {
    out += "&hellip;";
    return 4;
  }
  out.push_back('.');
  return 0;
}

// A pair shares in_double_ with the other double quotes, so two backticks can open what two
// apostrophes close.
size_t SmartyPants::backtick(HtmlOut& out, char prev, std::string_view t) {
  if (t.size() >= 2 && t[1] == '`') {
    quote(out, prev, t.size() >= 3 ? t[2] : 0, 'd', in_double_);
    return 1;
  }
  out.push_back('`');
  return 0;
}

// digits "/" digits between word boundaries (not a part of a date like 1/2/2003).
size_t SmartyPants::fraction(HtmlOut& out, char prev, std::string_view t) {
  if (wordBoundary(prev) && prev != '/' && t.size() >= 3) {
    size_t num_end = 0;
    while (num_end < t.size() && digit(t[num_end])) ++num_end;
    size_t den_start = num_end + 1;
    bool ok = true;
    if (t.size() > num_end + 3 && t[num_end] == '\xe2' && t[num_end + 1] == '\x81' && t[num_end + 2] == '\x84') {
      den_start = num_end + 3;  // U+2044 FRACTION SLASH
    } else if (t.size() < num_end + 2 || t[num_end] != '/') {
      ok = false;
    }
    if (ok) {
      size_t den_end = den_start;
      while (den_end < t.size() && digit(t[den_end])) ++den_end;
      // In 1/2/2003 the denominator 2 is followed by a slash, so this fails and only the first 1
      // is written; process then passes over 2 and 2003 because a slash precedes them. For 1/2
      // alone, den_end is 3 and the result 2.
      if (den_end != den_start && (den_end == t.size() || (wordBoundary(t[den_end]) && t[den_end] != '/'))) {
        out += "<sup>";
        out.append(t.substr(0, num_end));
        out += "</sup>&frasl;<sub>";
        out.append(t.substr(den_start, den_end - den_start));
        out += "</sub>";
        return den_end - 1;
      }
    }
  }
  // Writing one digit is enough: the digits after it have a digit before them, which is no word
  // boundary, so process doesn't try them again.
  out.push_back(t[0]);
  return 0;
}

void SmartyPants::process(HtmlOut& out, std::string_view text) {
  // Start of the text not yet written; everything before it is already in out.
  size_t mark = 0;
  const size_t n = text.size();
  const unsigned char* u = reinterpret_cast<const unsigned char*>(text.data());
  for (size_t i = 0; i < n; ++i) {
    // Plain characters, four at a time.
    while (i + 4 <= n && (kActions[u[i]] | kActions[u[i + 1]] | kActions[u[i + 2]] | kActions[u[i + 3]]) == kNone) {
      i += 4;
    }
    if (i >= n) break;
    uint8_t a = kActions[u[i]];
    if (a == kNone) continue;
    char prev = i > 0 ? text[i - 1] : 0;
    // Most of these characters stay as they are: leave them in the run (their handler would
    // write them unchanged) rather than cut it.
    char next = i + 1 < n ? text[i + 1] : 0;
    // A continue here goes on with the outer loop and leaves mark where it is, so the character
    // joins the pending run. Only characters that need no escaping may do so; quotes, ampersands
    // and angle brackets go on to the second switch.
    switch (a) {
      case kParen: {
        char l = lower(next);
        if (l != 'c' && l != 'r' && l != 't') continue;
        break;
      }
      case kDash:
        if (next != '-') continue;
        break;
      case kPeriod:
        if (next != '.' && next != ' ') continue;
        break;
      case kBacktick:
        if (next != '`') continue;
        break;
      case kDigit:
        if (!wordBoundary(prev) || prev == '/') continue;
        break;
      default: break;
    }
    // The pending run must go out before the handler writes, or the output would be out of order.
    if (i > mark) out.append(text.substr(mark, i - mark));
    std::string_view t = text.substr(i);
    switch (a) {
      case kSingle: i += singleQuote(out, prev, t); break;
      case kDouble: quote(out, prev, next, 'd', in_double_); break;
      case kAmp: out += "&amp;"; break;
      case kLess: out += "&lt;"; break;
      case kGreater: out += "&gt;"; break;
      case kParen: i += parens(out, t); break;
      case kDash: i += dash(out, t); break;
      case kPeriod: i += period(out, t); break;
      case kBacktick: i += backtick(out, prev, t); break;
      case kDigit: i += fraction(out, prev, t); break;
      default: break;
    }
    // i is now at the last byte the handler used.
    mark = i + 1;
  }
  if (mark < n) out.append(text.substr(mark));
}

}  // namespace davsite::markdown::internal
