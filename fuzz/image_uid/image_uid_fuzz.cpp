// libFuzzer target: image identifiers.
//
// Checks: any text either decodes to a path of at most kMaxPathLength bytes or fails;
// the identifier of any path is URL-safe and decodes back to the path; a decoded path
// re-encodes to an identifier that decodes to the same path.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "../common/fuzz_support.h"
#include "components/images/helpers.h"

namespace images = davsite::images;

namespace {

bool URLSafe(std::string_view s) {
  for (unsigned char c : s) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

void RoundTrip(std::string_view path) {
  auto uid = images::UIDFromPath(path);
  FUZZ_CHECK(uid.has_value());
  FUZZ_CHECK(URLSafe(*uid));
  auto back = images::PathFromUID(*uid);
  if (path.size() <= images::kMaxPathLength) {
    FUZZ_CHECK(back.has_value());
    FUZZ_CHECK(*back == path);
  } else {
    FUZZ_CHECK(!back.has_value());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto path = images::PathFromUID(text);
  if (path) {
    FUZZ_CHECK(path->size() <= images::kMaxPathLength);
    RoundTrip(*path);
  }
  RoundTrip(text);
  return 0;
}
