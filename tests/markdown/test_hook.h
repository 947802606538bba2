// The attachment-image rewrite used by the reference cases: images under ".attachments"
// of the page "about" point at "/images/{about/<decoded path>}" (the readable stand-in for
// an image identifier) with the matching source set.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "markdown/markdown.h"

namespace davsite::markdown::testing {

// Percent-decodes a URL path ("+" stays); nullopt for a "%" without two hex digits.
std::optional<std::string> pathUnescape(std::string_view s);

// The srcset value of an image URL: widths 100 to 1900 in steps of 100, then 2100.
std::string sourceSet(std::string_view url);

// A hook that rewrites attachment images of the page uid as described above.
RenderHook attachmentHook(std::string uid);

}  // namespace davsite::markdown::testing
