// File: the concrete metadata record.
//
// A File is a plain value with seven fields (name, size, mode, modTime, isDir, contentType,
// path); it satisfies FileInfo. Its JSON form is described in file.h, whose functions its
// member functions are defined with.
//
// Thread-safety: a File is immutable once built.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "filesystem/fs.h"
#include "platform/errors.h"

namespace davsite::filesystem {

// File-mode words the WebDAV source reports: a folder (kModeDir | 0775) and a file (0664).
inline constexpr std::uint32_t kModeFolder = kModeDir | 0775;  // 2147484157
inline constexpr std::uint32_t kModeFile = 0664;               // 436

class File final : public FileInfo {
 public:
  std::string name;
  std::int64_t size = 0;
  std::uint32_t mode = 0;
  Time modTime;
  bool isDir = false;
  std::string contentType;
  std::string path;

  std::string Name() const override { return name; }
  std::int64_t Size() const override { return size; }
  std::uint32_t Mode() const override { return mode; }
  Time ModTime() const override { return modTime; }
  bool IsDir() const override { return isDir; }
  const void* Sys() const override { return nullptr; }
  std::string ContentType() const override { return contentType; }
  std::string Path() const override { return path; }

  // Returns the JSON form. Fails when modTime cannot be written in RFC 3339 form (a year
  // outside 0 to 9999).
  platform::Result<std::string> MarshalJSON() const;
  // Appends the JSON form to out; on failure out is left unchanged.
  platform::Status AppendJSON(std::string& out) const;
  // Decodes a JSON object into this record. Missing members give zero values, unknown
  // members are ignored. On failure the record is left unchanged.
  platform::Status UnmarshalJSON(std::string_view text);

  friend bool operator==(const File& a, const File& b) {
    return a.name == b.name && a.size == b.size && a.mode == b.mode && a.modTime == b.modTime && a.isDir == b.isDir &&
           a.contentType == b.contentType && a.path == b.path;
  }
};

}  // namespace davsite::filesystem
