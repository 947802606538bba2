// The content file system: a small read-only view of the site's content folder.
//
// FS has three operations: read a file, list a folder, describe one entry. Paths are
// "/"-separated strings relative to the content folder, with or without a leading "/".
// Four implementations exist: WebDavClient (the WebDAV source), LocalFS (a folder of this
// machine), GuardedFS (bounds and a circuit breaker around a source) and CachedClient (a
// Valkey read-through cache over any FS). Errors of the source travel unchanged through
// every implementation; a SourceError whose cause is an HttpStatusError 404 means "does not exist"
// (see IsNotExist).
//
// Metadata values are shared immutable objects. ReadDir and Stat return BasicFileInfo
// values; every value the two implementations return also satisfies FileInfo, which
// consumers ask for at run time with AsFileInfo (and must cope with its absence).
//
// Thread-safety: every FS operation may be called from many threads at once. Metadata
// values are immutable and may be shared freely.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/errors.h"
#include "platform/times.h"

namespace davsite::filesystem {

// Modification times are platform times (an instant with its zone offset).
using platform::Time;

// The file-mode bit that marks a folder.
inline constexpr std::uint32_t kModeDir = 1u << 31;

// Generic metadata of one file or folder.
class BasicFileInfo {
 public:
  virtual ~BasicFileInfo() = default;
  // Base name of the entry.
  virtual std::string Name() const = 0;
  // Size in bytes; 0 for folders.
  virtual std::int64_t Size() const = 0;
  // File-mode word: the low nine bits are permissions, kModeDir marks a folder.
  virtual std::uint32_t Mode() const = 0;
  // Time of the last modification, with the zone offset it was reported in.
  virtual Time ModTime() const = 0;
  // True for a folder.
  virtual bool IsDir() const = 0;
  // Implementation-specific extra data; nothing calls it, and every value here gives nullptr.
  virtual const void* Sys() const = 0;
};

// Metadata with the two values the WebDAV source reports besides the generic ones.
class FileInfo : public virtual BasicFileInfo {
 public:
  // MIME type as the source reports it; empty when it gives none.
  virtual std::string ContentType() const = 0;
  // Path inside the content folder as the source reports it; folders end in "/".
  virtual std::string Path() const = 0;
};

using InfoPtr = std::shared_ptr<const BasicFileInfo>;
using InfoList = std::vector<InfoPtr>;

// Returns info's FileInfo capability, or nullptr when it lacks it.
inline std::shared_ptr<const FileInfo> AsFileInfo(const InfoPtr& info) {
  return std::dynamic_pointer_cast<const FileInfo>(info);
}

// What Stat returns: the metadata and an error. Normally exactly one is set; the cached
// client returns both when it could describe the entry but not store the description.
struct StatResult {
  InfoPtr info;
  platform::error err;
};

// What ReadDirAndRead returns: the outcomes of the two reads, each on its own, since either
// may fail while the other succeeds.
struct DirAndFile {
  platform::Result<InfoList> entries;
  platform::Result<std::string> content;
};

class FS {
 public:
  virtual ~FS() = default;
  // Returns the whole content of the file at path.
  virtual platform::Result<std::string> Read(std::string_view path) = 0;
  // Returns the entries of the folder at path, in the order the source gives them, without
  // the folder itself.
  virtual platform::Result<InfoList> ReadDir(std::string_view path) = 0;
  // Returns the metadata of the file or folder at path (see StatResult).
  virtual StatResult Stat(std::string_view path) = 0;

  // Returns what ReadDir(dir) and then Read(file) return. A caller that will most likely
  // need both asks at once, so that the cached client can look both up in one round trip.
  virtual DirAndFile ReadDirAndRead(std::string_view dir, std::string_view file) { return {ReadDir(dir), Read(file)}; }
};

}  // namespace davsite::filesystem
