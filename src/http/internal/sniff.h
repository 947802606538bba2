// Content-type detection from the first bytes of a body, for answers whose handler set no
// content type: HTML markup, XML, PDF, common image, audio, archive and font signatures,
// then plain text (UTF-8 or with a byte-order mark) or "application/octet-stream".
//
// Thread-safety: pure function.
#pragma once
#ifndef DAVSITE_INTERNAL_DAVSITE_HTTP
#error "internal to davsite_http: include it from the module's own sources only"
#endif

#include <string>
#include <string_view>

namespace davsite::platform::http {

// Returns the MIME type of data, judged on at most its first 512 bytes.
std::string DetectContentType(std::string_view data);

}  // namespace davsite::platform::http
