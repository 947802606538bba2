// The rendition-cache key body: the FNV-1 128 digest of the source bytes followed by the
// height, width and quality (8 bytes each, little-endian), and for a format other than JPEG
// its name, in unpadded standard base64.
//
// Hashing a large source costs milliseconds (FNV-1 is a chain of dependent multiplies), and
// a hit must hash the whole source before it can ask the cache. So the digest state after
// the bytes of a large source is remembered, keyed by a fast 128-bit fingerprint (XXH3) and
// the length of those bytes; the key itself is always the FNV digest as defined.
//
// Thread-safety: safe for concurrent use.
#pragma once
#ifndef DAVSITE_INTERNAL_DAVSITE_COMPONENTS_IMAGES
#error "internal to davsite_components_images: include it from the module's own sources only"
#endif

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/fnv.h"
#include "platform/memo.h"

namespace davsite::images {

struct Options;

class DigestMemo {
 public:
  // Sources smaller than this are hashed every time.
  static constexpr std::size_t kMinBytes = 64 * 1024;
  // At most this many sources are remembered; the memo starts afresh when full.
  static constexpr std::size_t kMaxEntries = 4096;

  // Returns the FNV-1 128 state after feeding file.
  platform::fnv::Hash128::State After(std::string_view file);

 private:
  platform::Memo<platform::fnv::Hash128::State> seen_{kMaxEntries, kMaxEntries * sizeof(platform::fnv::Hash128::State)};
};

// Returns the 22-character key body for file and options, using memo when given.
std::string digestText(std::string_view file, const Options& options, DigestMemo* memo);

// Returns the FNV-1 128 state after feeding file, using memo when given.
platform::fnv::Hash128::State stateAfter(std::string_view file, DigestMemo* memo);

// Returns the 22-character key body for the source whose bytes left the state `after`, and
// the options.
std::string digestTextAfter(platform::fnv::Hash128::State after, const Options& options);

}  // namespace davsite::images
