// libFuzzer target: any bytes parse and render without a crash, with and without a hook
// that rewrites images, skips children or stops the walk.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "markdown/markdown.h"

using davsite::markdown::HookResult;
using davsite::markdown::Node;
using davsite::markdown::NodeKind;
using davsite::markdown::WalkStatus;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view md(reinterpret_cast<const char*>(data), size);
  std::string plain = davsite::markdown::ToHTML(md);
  // The first byte picks the mode but stays part of the Markdown. Input starting with "#" (35)
  // gives 35 % 4 = 3, the mode that replaces headings.
  unsigned mode = size > 0 ? data[0] % 4 : 0;
  size_t calls = 0;
  auto hook = [&](std::string& out, Node& node, bool entering) -> HookResult {
    ++calls;
    // Runs in every mode, and only on entering, so a visit does not add srcset a second time on
    // leaving.
    if (node.kind == NodeKind::Image && entering) {
      node.destination() = "/images/x";
      node.attrs().push_back({"srcset", "/images/x?w=100 100w"});
    }
    if (mode == 1 && node.kind == NodeKind::Link) return {WalkStatus::SkipChildren, false};
    // Counts hook calls, not nodes; a document with fewer than 50 calls is walked to its end.
    if (mode == 2 && calls == 50) return {WalkStatus::Terminate, false};
    if (mode == 3 && node.kind == NodeKind::Heading) {
      out += "<h9>";
      return {WalkStatus::SkipChildren, true};
    }
    return {};
  };
  // Parsed afresh because the hook changes nodes in place.
  davsite::markdown::Document doc = davsite::markdown::Parse(md);
  std::string hooked = davsite::markdown::RenderHTML(doc, hook);
  return 0;
}
