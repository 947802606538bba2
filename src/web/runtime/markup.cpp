/*
 * Escapes text, filters link schemes and renders nested components under the writer's first-error
 * rule.
 */
#include "web/runtime/markup.h"

#include <array>

#include "platform/html.h"
#include "platform/strings.h"

namespace davsite::runtime {
platform::Status WriteEscaped(Writer& w, std::string_view s) {
  // Most text holds nothing to replace: it is written as it stands, without a copy.
  if (s.find_first_of("&<>\"'") == std::string_view::npos) return w.Write(s);
  std::string escaped;
  // A replacement adds at most four bytes, so four of them fit without growing the string.
  escaped.reserve(s.size() + 16);
  platform::html::AppendEscaped(escaped, s);
  return w.Write(escaped);
}

void MarkupWriter::Render(const ComponentPtr& c, const platform::Context& ctx) {
  // After an error c is not rendered at all.
  if (!err_) err_ = platform::ErrorOf(RenderOptional(c, ctx, w_));
}

std::string SafeURL(std::string_view url) {
  const std::size_t colon = url.find(':');
  if (colon == std::string_view::npos) return std::string(url);
  // In /a:b the colon belongs to the path, so there is no scheme to test.
  if (url.substr(0, colon).find('/') != std::string_view::npos) return std::string(url);
  static constexpr std::array<std::string_view, 6> kSchemes = {"http", "https", "mailto", "tel", "ftp", "ftps"};
  const std::string_view scheme = url.substr(0, colon);
  for (std::string_view allowed : kSchemes) {
    if (platform::EqualFold(scheme, allowed)) return std::string(url);
  }
  return std::string(kUnsafeURL);
}

}  // namespace davsite::runtime
