/*
 * Prepares text and link targets for HTML: one function escapes text, the other decides whether a
 * URL may stand as an href.
 */
#include "web/runtime/markup.h"

#include <array>
#include <cctype>

#include "platform/html.h"

namespace davsite::web {
namespace {

bool equalFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // The casts matter: tolower is undefined for most negative values, which a plain char can give
    // for bytes above 127.
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

}  // namespace

platform::error WriteEscaped(Writer& w, std::string_view s) {
  std::string escaped;
  platform::html::AppendEscaped(escaped, s);
  return w.Write(escaped);
}

std::string SafeURL(std::string_view url) {
  const std::size_t colon = url.find(':');
  if (colon == std::string_view::npos) return std::string(url);
  // In "/a:b" the slash comes first, so the colon belongs to a path and marks no scheme.
  if (url.substr(0, colon).find('/') != std::string_view::npos) return std::string(url);
  static constexpr std::array<std::string_view, 6> kSchemes = {"http", "https", "mailto", "tel", "ftp", "ftps"};
  const std::string_view scheme = url.substr(0, colon);
  // "HTTPS:" matches "https" here, while ":x" has an empty scheme, matches nothing and becomes
  // kUnsafeURL.
  for (std::string_view allowed : kSchemes) {
    if (equalFold(scheme, allowed)) return std::string(url);
  }
  return std::string(kUnsafeURL);
}

}  // namespace davsite::web
