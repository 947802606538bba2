// Reading of WebDAV multistatus (207) answers.
//
// The reader walks the document response by response and keeps, of each response, the href
// and the first property set whose status text contains "200". Element names are matched
// by namespace ("DAV:"), whatever prefix the document uses. Documents that declare a DTD or
// entities are refused (no entity is ever expanded), and the caller caps the body size.
//
// Thread-safety: pure function; each call uses its own parser.
#pragma once
#ifndef DAVSITE_INTERNAL_DAVSITE_FILESYSTEM_WEBDAV
#error "internal to davsite_filesystem_webdav: include it from the module's own sources only"
#endif

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/errors.h"

namespace davsite::filesystem {

// The properties of one successful property set; absent properties are std::nullopt.
struct PropSet {
  bool collection = false;
  std::optional<std::string> displayname;
  std::optional<std::string> getcontentlength;
  std::optional<std::string> getcontenttype;
  std::optional<std::string> getlastmodified;
};

struct DavResponse {
  std::string href;
  // The first property set with a "200" status, or std::nullopt when there is none.
  std::optional<PropSet> props;
};

// Parses a multistatus body. Fails on XML that is not well-formed or that declares a DTD.
platform::Result<std::vector<DavResponse>> ParseMultistatus(std::string_view body);

}  // namespace davsite::filesystem
