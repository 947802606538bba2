/*
 * Rewrites image destinations under ".attachments" as nodes are entered. The hook percent-decodes
 * the destination, builds the image URL from the result and derives the source set from that same
 * URL, so the two agree. A destination that lacks the prefix or does not decode leaves the node as
 * it was.
 */
#include "test_hook.h"

namespace davsite::markdown::testing {
namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<std::string> pathUnescape(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out.push_back(s[i]);
      continue;
    }
    // The second digit is at i + 2, so "%4" at the end (i = 0, size 2) is refused before anything
    // past the end is read.
    if (i + 2 >= s.size()) return std::nullopt;
    int hi = hexValue(s[i + 1]);
    int lo = hexValue(s[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // "%2F" gives 2 * 16 + 15 = 47, which is "/".
    out.push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  return out;
}

std::string sourceSet(std::string_view url) {
  std::string out;
  for (int w = 100; w <= 1900; w += 100) {
    out += std::string(url) + "?w=" + std::to_string(w) + " " + std::to_string(w) + "w, ";
  }
  out += std::string(url) + "?w=2100 2100w";
  return out;
}

RenderHook attachmentHook(std::string uid) {
  return [uid = std::move(uid)](std::string&, Node& node, bool entering) -> HookResult {
    if (!entering || node.kind != NodeKind::Image) return {};
    std::string& dest = node.destination();
    if (!dest.starts_with(".attachments")) return {};
    std::optional<std::string> path = pathUnescape(dest);
    if (!path) return {};
    std::string url = "/images/{" + uid + "/" + *path + "}";
    node.attrs() = {Attribute{"srcset", sourceSet(url)}};
    dest = url;
    return {};
  };
}

}  // namespace davsite::markdown::testing
