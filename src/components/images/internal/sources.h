// Sources remembers, for each version of a source file, what the image service needs of
// its bytes before it can look a rendition up or admit its making: the FNV state after the
// bytes (the digest part of the rendition key) and the picture's header (its size, against
// which the options are canonicalised, and what decoding it holds, which the Gate charges).
// With it, a hit costs the file's metadata and the rendition, however large the source, and
// a miss reads the source only once admitted.
//
// A version is named by the metadata the content store gives for it: its path, size and
// modification time (SourceID). An edit changes the size or the time, and so the name; a
// name is never used for another version, and a remembered description is therefore
// correct by itself, whatever any other cache holds. Metadata without a modification time
// names no version: such a source is read and hashed on every request.
//
// Descriptions live in a bounded in-process table (started afresh when full) and in
// Valkey under "imgsrc:" + the name's 32 hex digits, with the renditions' expiry, so that
// other instances and restarts find them too. Their stored form is
// "<32 hex digits of the state>:<width>:<height>:<jpeg|png>:<whole 0|1>:<decoder bytes>".
//
// Thread-safety: safe for concurrent use.
#pragma once
#ifndef DAVSITE_INTERNAL_DAVSITE_COMPONENTS_IMAGES
#error "internal to davsite_components_images: include it from the module's own sources only"
#endif

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "imaging/probe.h"
#include "platform/fnv.h"
#include "platform/memo.h"

namespace davsite::filesystem {
class BasicFileInfo;
}

namespace davsite::images {

// What the service needs of a source's bytes to find and make its renditions.
struct SourceDigest {
  platform::fnv::Hash128::State state{};  // FNV-1 128 after the source's bytes
  imaging::Header header;
  bool operator==(const SourceDigest&) const = default;
};

// The name of one version of a source file.
struct SourceID {
  platform::Fingerprint fingerprint;
  std::int64_t size = 0;  // the size the metadata gives
  // Returns "imgsrc:" followed by the fingerprint in 32 hex digits.
  std::string Key() const;
};

// Returns the name of the version of path that info describes, or std::nullopt when info
// is absent or has no modification time.
std::optional<SourceID> IdentifySource(std::string_view path, const filesystem::BasicFileInfo* info);

// The stored form of d, and its reading (std::nullopt for anything else).
std::string EncodeSourceDigest(const SourceDigest& d);
std::optional<SourceDigest> DecodeSourceDigest(std::string_view text);

class Sources {
 public:
  // At most this many versions are remembered; the table starts afresh when full.
  static constexpr std::size_t kMaxEntries = 16384;

  // Returns the description of id remembered in epoch, if any. The caller names by the
  // epoch the life of its Valkey connection (see Service): a description remembered before
  // Valkey went away or restarted is not used after it, since Valkey may have lost it, and
  // the next request then describes the source again, storing source and description for
  // the other instances once more.
  std::optional<SourceDigest> Find(const SourceID& id, std::uint64_t epoch) const;
  // Remembers d as the description of id in epoch, replacing an earlier one.
  void Remember(const SourceID& id, const SourceDigest& d, std::uint64_t epoch);

 private:
  struct Known {
    SourceDigest digest;
    std::uint64_t epoch = 0;
  };
  platform::Memo<Known> known_{kMaxEntries, kMaxEntries * sizeof(Known)};
};

}  // namespace davsite::images
