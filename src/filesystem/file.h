// The JSON form of File (file_record.h), the concrete metadata record.
//
// The form is one object with all seven members, always written, in that order:
//   {"name":"a.md","size":12,"mode":436,"modTime":"2024-05-01T10:00:00.5+02:00",
//    "isDir":false,"contentType":"text/markdown","path":"/about/a.md"}
// This is the form the cache stores; a listing is a JSON array of such objects.
//
// Thread-safety: a File is immutable once built; the functions are pure.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "filesystem/file_record.h"
#include "filesystem/fs.h"
#include "platform/errors.h"

namespace davsite::filesystem {

// Returns a File holding info's values; contentType and path are copied when info
// satisfies FileInfo, else left empty.
File ParseToFile(const BasicFileInfo& info);

// Returns the JSON array form of the entries, each converted with ParseToFile, in order.
platform::Result<std::string> MarshalFileList(const InfoList& entries);
// Decodes a JSON array of File objects.
platform::Result<std::vector<File>> UnmarshalFileList(std::string_view text);

}  // namespace davsite::filesystem
