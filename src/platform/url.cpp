/*
 * Converts URLs and slash-separated paths purely as text, with no lookup in a file system or on a
 * network. Decoding runs through one loop, unescape, and encoding through another, escapeWith; the
 * public functions differ in a flag or in the predicate for the bytes to keep. ParseQuery,
 * DecodeSegments and JoinEscaped split first and decode afterwards, so an encoded separator never
 * splits a component. The functions for full URLs look for "://" and treat text without it as a
 * bare path or leave it alone. Nothing is shared between calls.
 */
#include "platform/url.h"

#include <algorithm>

#include <fmt/core.h>

#include "platform/strings.h"

namespace davsite::platform::url {
namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes in a single pass: a decoded byte is not looked at again, so "%2541" gives "%41" and not
// "A". One bad escape fails the whole text, and callers that want to be lenient choose their own
// fallback.
Result<std::string> unescape(std::string_view s, bool plus_is_space) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '%') {
      // A digit past the end of the text counts as -1, so a cut-off "%4" fails in the same way as
      // "%zz".
      const int hi = i + 1 < s.size() ? hexValue(s[i + 1]) : -1;
      const int lo = i + 2 < s.size() ? hexValue(s[i + 2]) : -1;
      if (hi < 0 || lo < 0) {
        return std::unexpected(Errorf("invalid URL escape \"{}\"", s.substr(i, 3)));
      }
      // For "%2F", hi is 2 and lo is 15, which gives 47, the byte "/". The two digits are skipped
      // here and the "%" by the loop's own increment.
      out.push_back(static_cast<char>(hi * 16 + lo));
      i += 2;
    } else if (c == '+' && plus_is_space) {
      out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  return out;
}

bool isUnreserved(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         c == '.' || c == '~';
}

template <typename Keep>
std::string escapeWith(std::string_view s, Keep keep) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  for (const char ch : s) {
    // The conversion matters where char is signed: a byte such as 0xC3 would be negative, and the
    // shift would index outside kHex. As unsigned it gives 12 and 3, hence "%C3".
    const auto c = static_cast<unsigned char>(ch);
    if (keep(c)) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

// The bytes a path segment keeps as they are: the unreserved ones and the sub-delimiters
// that mean nothing inside a segment.
bool keptInSegment(unsigned char c) {
  if (isUnreserved(c)) return true;
  switch (c) {
    case '$':
    case '&':
    case '+':
    case ',':
    case ':':
    case ';':
    case '=':
    case '@': return true;
    default: return false;
  }
}

}  // namespace

Result<std::string> PathUnescape(std::string_view s) { return unescape(s, false); }
Result<std::string> QueryUnescape(std::string_view s) { return unescape(s, true); }

std::string EscapePath(std::string_view path) {
  // The "/" is kept here only, so this takes a whole path, while EscapeSegment turns a "/" inside
  // a name into "%2F". A "%" is encoded by both, so text that is already escaped gets escaped
  // twice.
  return escapeWith(path, [](unsigned char c) { return c == '/' || keptInSegment(c); });
}

std::string EscapeSegment(std::string_view segment) { return escapeWith(segment, keptInSegment); }

std::string HexEscapeNonASCII(std::string_view s) {
  // The lower bound leaves out 0x20, so a space becomes "%20". A "%" is kept, so escapes already
  // in the text pass through unchanged.
  return escapeWith(s, [](unsigned char c) { return c > 0x20 && c < 0x7F; });
}

// Duplicate keys stay as separate entries. A pair without "=" gets an empty value: "a=1&b" gives
// ("a", "1") and ("b", "").
Values ParseQuery(std::string_view raw) {
  Values out;
  while (!raw.empty()) {
    std::string_view pair = raw;
    const auto amp = raw.find('&');
    if (amp == std::string_view::npos) {
      raw = {};
    } else {
      pair = raw.substr(0, amp);
      raw.remove_prefix(amp + 1);
    }
    // The ";" is looked for in the raw pair, so an encoded "%3B" is still accepted as data. Empty
    // pairs, as in "a=1&&b=2", are dropped.
    if (pair.empty() || pair.find(';') != std::string_view::npos) continue;
    std::string_view key = pair;
    std::string_view value;
    // Only the first "=" separates, so "a=b=c" gives the key "a" and the value "b=c".
    if (const auto eq = pair.find('='); eq != std::string_view::npos) {
      key = pair.substr(0, eq);
      value = pair.substr(eq + 1);
    }
    auto k = QueryUnescape(key);
    if (!k) continue;
    auto v = QueryUnescape(value);
    if (!v) continue;
    out.emplace_back(std::move(*k), std::move(*v));
  }
  return out;
}

// The pointer refers into values and holds only as long as that vector is neither changed nor
// destroyed. The search is linear and case-sensitive.
const std::string* FirstValue(const Values& values, std::string_view key) {
  for (const auto& [k, v] : values) {
    if (k == key) return &v;
  }
  return nullptr;
}

// Uses parts as a stack of views into path: "/a/b/../c" pushes a and b, pops b, pushes c and comes
// out as "/a/c".
std::string Clean(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path.front() == '/';
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i < path.size()) {
    const auto next = path.find('/', i);
    const std::string_view seg = path.substr(i, next == std::string_view::npos ? std::string_view::npos : next - i);
    i = next == std::string_view::npos ? path.size() : next + 1;
    if (seg.empty() || seg == ".") continue;
    if (seg == "..") {
      // A ".." that was kept cannot be cancelled by the next one, so "../../a" keeps both. At the
      // top of a rooted path there is nothing to remove and the ".." vanishes: "/../a" gives "/a".
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(seg);
      }
      continue;
    }
    parts.push_back(seg);
  }
  std::string out = rooted ? "/" : "";
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) out.push_back('/');
    out.append(parts[k]);
  }
  // Reached with empty text only by a relative path whose segments cancel out, such as "a/..".
  if (out.empty()) return ".";
  return out;
}

std::string CleanRequestPath(std::string_view path) {
  if (path.empty()) return "/";
  // The slash must be in front before Clean runs; otherwise leading ".." segments would survive in
  // the result.
  std::string rooted = path.front() == '/' ? std::string(path) : "/" + std::string(path);
  std::string cleaned = Clean(rooted);
  // Clean drops a trailing slash, so it is put back: "/a//b/" gives "/a/b/". The root already ends
  // in one and must not become "//".
  if (rooted.back() == '/' && cleaned != "/") cleaned.push_back('/');
  return cleaned;
}

std::string Join(std::string_view base, std::string_view path) {
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  if (!path.empty() && path.front() == '/') path.remove_prefix(1);
  std::string out(base);
  out += '/';
  out += path;
  return out;
}

std::string EscapeURLPath(std::string_view url) {
  size_t path_start = 0;
  if (const auto scheme = url.find("://"); scheme != std::string_view::npos) {
    path_start = url.find('/', scheme + 3);
    // No slash after the authority means there is no path to encode.
    if (path_start == std::string_view::npos) return std::string(url);
  }
  return std::string(url.substr(0, path_start)) + EscapePath(url.substr(path_start));
}

std::string_view PathOf(std::string_view url) {
  std::size_t start = 0;
  if (const auto scheme = url.find("://"); scheme != std::string_view::npos) {
    start = url.find_first_of("/?#", scheme + 3);
    if (start == std::string_view::npos || url[start] != '/') return "/";
  }
  const std::string_view rest = url.substr(start);
  return rest.substr(0, rest.find_first_of("?#"));
}

std::string DecodeSegments(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  bool first = true;
  for (std::string_view segment : Split(path, '/')) {
    if (!first) out.push_back('/');
    first = false;
    // The fallback works per segment, so one malformed name does not keep the others encoded:
    // "a%20b/100%" gives "a b/100%".
    if (auto decoded = PathUnescape(segment)) {
      out += *decoded;
    } else {
      out += segment;
    }
  }
  return out;
}

std::string JoinEscaped(std::string_view base, std::string_view path) {
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  if (!path.empty() && path.front() == '/') path.remove_prefix(1);
  std::size_t path_start = 0;
  if (const auto scheme = base.find("://"); scheme != std::string_view::npos) {
    // find returns npos, the largest size_t, when base has no path; min then makes the whole base
    // the unencoded prefix.
    path_start = std::min(base.find('/', scheme + 3), base.size());
  }
  std::string out(base.substr(0, path_start));
  bool first = true;
  for (std::string_view segment : Split(base.substr(path_start), '/')) {
    if (!first) out.push_back('/');
    first = false;
    auto decoded = PathUnescape(segment);
    // Decoding before encoding prevents double escapes: "%20" becomes a space and then "%20"
    // again, where encoding alone would give "%2520". An encoded "%2F" also comes back as "%2F",
    // since EscapeSegment does not keep "/".
    out += EscapeSegment(decoded ? std::string_view(*decoded) : segment);
  }
  out.push_back('/');
  out += EscapePath(path);
  return out;
}

std::string Redact(std::string_view url) {
  const auto scheme = url.find("://");
  if (scheme == std::string_view::npos) return std::string(url);
  const std::size_t host = scheme + 3;
  // Limits the search to the authority, so an "@" in a path or query is not taken for the end of
  // user information.
  const std::size_t end = std::min(url.find_first_of("/?#", host), url.size());
  // The last "@" counts, so a password that itself holds an unencoded "@" is removed whole.
  const auto at = url.substr(host, end - host).rfind('@');
  if (at == std::string_view::npos) return std::string(url);
  return std::string(url.substr(0, host)).append(url.substr(host + at + 1));
}

std::string BaseName(std::string_view path) {
  if (path.empty()) return ".";
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  // The loop above always leaves one character, so "///" arrives here as "/".
  if (path == "/") return "/";
  const auto slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

}  // namespace davsite::platform::url
