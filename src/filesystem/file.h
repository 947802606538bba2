// File: the concrete metadata record, and its JSON form.
//
// A File is a plain value with seven fields (name, size, mode, modTime, isDir, contentType,
// path); it satisfies FileInfo. Its JSON form is one object with all seven members, always
// written, in that order:
//   {"name":"a.md","size":12,"mode":436,"modTime":"2024-05-01T10:00:00.5+02:00",
//    "isDir":false,"contentType":"text/markdown","path":"/about/a.md"}
// This is the form the cache stores; a listing is a JSON array of such objects.
//
// Thread-safety: a File is immutable once built; the functions are pure.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "filesystem/fs.h"
#include "filesystem/times.h"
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
  platform::error AppendJSON(std::string& out) const;
  // Decodes a JSON object into this record. Missing members give zero values, unknown
  // members are ignored. On failure the record is left unchanged.
  platform::error UnmarshalJSON(std::string_view text);

  friend bool operator==(const File& a, const File& b) {
    return a.name == b.name && a.size == b.size && a.mode == b.mode && a.modTime == b.modTime &&
           a.isDir == b.isDir && a.contentType == b.contentType && a.path == b.path;
  }
};

// Returns a File holding info's values; contentType and path are copied when info
// satisfies FileInfo, else left empty.
File ParseToFile(const BasicFileInfo& info);

// Returns the JSON array form of the entries, each converted with ParseToFile, in order.
platform::Result<std::string> MarshalFileList(const InfoList& entries);
// Decodes a JSON array of File objects.
platform::Result<std::vector<File>> UnmarshalFileList(std::string_view text);

}  // namespace davsite::filesystem
