// Undecodable remembers the versions of source files whose bytes cannot be decoded (corrupt,
// of no format read here, or beyond a limit of the decoder), so that such a source costs a
// log record and a decode once per version rather than per request: later requests for it
// fail at once with the same error, marked as reported (images::AlreadyReported).
//
// A version is a SourceID (path, size, modification time); a source without one is never
// remembered. Failures that are not the bytes' fault (a decode stopped at the request's
// deadline, a read that failed) are not remembered either. At most kMaxEntries versions
// are held; the table starts afresh when full.
//
// Thread-safety: safe for concurrent use.
#pragma once
#ifndef DAVSITE_INTERNAL_DAVSITE_COMPONENTS_IMAGES
#error "internal to davsite_components_images: include it from the module's own sources only"
#endif

#include <mutex>
#include <optional>
#include <string>

#include "internal/sources.h"
#include "platform/errors.h"
#include "platform/memo.h"

namespace davsite::images {

// Returns the error text of bytes that cannot be decoded, as an error Undecodable keeps.
platform::error UndecodableError(std::string text);
// Returns err marked as already reported (AlreadyReported), or err itself when it is null
// or already marked.
platform::error Reported(const platform::error& err);

class Undecodable {
 public:
  static constexpr std::size_t kMaxEntries = 4096;

  // Returns the remembered error of version id, marked as reported; null when none.
  platform::error Find(const std::optional<SourceID>& id) const;
  // When err says that the bytes cannot be decoded (UndecodableError), remembers it for id.
  // Returns err when it is the first such error of id, else err marked as reported.
  platform::error Note(const std::optional<SourceID>& id, const platform::error& err);

 private:
  std::mutex noteMu_;  // one Note at a time, so that exactly one is first
  platform::Memo<platform::error> known_{kMaxEntries, kMaxEntries * 64};
};

}  // namespace davsite::images
