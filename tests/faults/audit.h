// AuditCache: reads every key of the Valkey a run used and compares each stored value with
// what the content folder holds, so that an entry holding a failure, a truncated value or
// another path's data is found.
//
//   webdav:read:<path>     the envelope's content equals the file's bytes
//   webdav:readdir:<path>  the listing names exactly the folder's entries (kind and size)
//   webdav:stat:<path>     the record describes that entry (name, kind, size)
//   img:<digest>           the key is the one of a rendition the run requested, and the
//                          value equals that rendition made afresh from the file
//
// Any other key is reported too. The stored values are decoded with the cache's own
// decoders, the files read through LocalFS and the renditions made by the image service.
//
// Thread-safety: none needed (runs once at the end).
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "components/images/images.h"
#include "valkey/client.h"

namespace davsite::faults {

// A rendition the run requested: the image identifier and the query's options.
struct ImageRequest {
  std::string uid;
  images::Options options;
};

struct AuditResult {
  std::map<std::string, int> keys;  // number of keys by prefix ("webdav:read:", "img:", ...)
  std::vector<std::string> problems;
};

// Audits every key of valkey against the content folder root.
AuditResult AuditCache(valkey::Client& valkey, const std::filesystem::path& root,
                       const std::vector<ImageRequest>& renditions);

}  // namespace davsite::faults
