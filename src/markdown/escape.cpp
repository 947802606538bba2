/*
 * Replaces the four characters &, <, > and " by HTML entities while appending text to a string or
 * an HtmlOut, both through one template.
 */
#include "internal/escape.h"

#include <array>

#include "internal/html_out.h"

namespace davsite::markdown::internal {
namespace {

constexpr std::array<bool, 256> makeSpecial() {
  std::array<bool, 256> t{};
  t['&'] = t['<'] = t['>'] = t['"'] = true;
  return t;
}
constexpr std::array<bool, 256> kSpecial = makeSpecial();

// Appends the runs between special characters in one piece each.
template <class Out>
void escapeTo(Out& out, std::string_view s) {
  size_t start = 0;
  const size_t n = s.size();
  // Unsigned bytes keep the table index within 0 to 255, also for UTF-8 bytes from 0x80 up.
  const unsigned char* u = reinterpret_cast<const unsigned char*>(s.data());
  for (size_t i = 0; i < n; ++i) {
    // Ordinary characters, four at a time.
    while (i + 4 <= n && !(kSpecial[u[i]] | kSpecial[u[i + 1]] | kSpecial[u[i + 2]] | kSpecial[u[i + 3]])) i += 4;
    if (i >= n) break;
    // The skip stops when one of the next four is special or fewer than four remain, so s[i]
    // itself may still be ordinary.
    if (!kSpecial[u[i]]) continue;
    out.append(s.data() + start, i - start);
    switch (s[i]) {
      case '&': out.append("&amp;"); break;
      case '<': out.append("&lt;"); break;
      case '>': out.append("&gt;"); break;
      default: out.append("&quot;"); break;
    }
    start = i + 1;
  }
  out.append(s.data() + start, n - start);
}

}  // namespace

void escapeHtml(std::string& out, std::string_view s) { escapeTo(out, s); }
void escapeHtml(HtmlOut& out, std::string_view s) { escapeTo(out, s); }

}  // namespace davsite::markdown::internal
