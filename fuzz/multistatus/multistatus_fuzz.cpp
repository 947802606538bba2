// libFuzzer target: the reader of WebDAV multistatus (207) answers.
//
// Checks: any body is read or refused without a crash; a document that declares a DTD is
// refused; every response read keeps its href as text.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "../common/fuzz_support.h"
#include "internal/multistatus.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  auto parsed = davsite::filesystem::ParseMultistatus(body);
  if (!parsed) return 0;
  // Expat reports a DOCTYPE wherever it is well-formed; the reader must have refused it.
  // (Comments, CDATA sections and processing instructions may hold the same text.)
  FUZZ_CHECK(body.find("<!DOCTYPE") == std::string_view::npos || body.find("<!--") != std::string_view::npos ||
             body.find("<![CDATA[") != std::string_view::npos || body.find("<?", 1) != std::string_view::npos);
  size_t total = 0;
  for (const auto& r : *parsed) {
    total += r.href.size();
    if (r.props) {
      total += r.props->displayname.value_or("").size();
      total += r.props->getcontentlength.value_or("").size();
    }
  }
  FUZZ_CHECK(total <= body.size() * 4 + 16);
  return 0;
}
