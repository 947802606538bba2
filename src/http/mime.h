// Content types by file-name extension.
#pragma once

#include <string>
#include <string_view>

namespace davsite::platform::http {

// Returns the MIME type registered for a file name's extension (case ignored), or "".
std::string TypeByExtension(std::string_view name);

}  // namespace davsite::platform::http
