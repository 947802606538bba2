/*
 * Converts file metadata to and from its stored JSON, singly or as an array. Writing goes through
 * AppendJSON, which both MarshalJSON and MarshalFileList use to build their text in a single
 * buffer. Reading parses the whole text first and then fills records through
 * jsondecode::DecodeFile.
 */
#include "filesystem/file.h"

#include <fmt/format.h>

#include "filesystem/json_decode.h"
#include "platform/json.h"

namespace davsite::filesystem {

platform::error File::AppendJSON(std::string& out) const {
  // Remembers where this object begins, so that a time that cannot be written removes only the
  // partial object and keeps what the caller had in out.
  const size_t start = out.size();
  out += "{\"name\":";
  platform::json::AppendString(out, name);
  out += ",\"size\":";
  fmt::format_to(std::back_inserter(out), "{}", size);
  out += ",\"mode\":";
  fmt::format_to(std::back_inserter(out), "{}", mode);
  out += ",\"modTime\":\"";
  if (platform::error err = platform::AppendRFC3339Nano(out, modTime)) {
    out.resize(start);
    return platform::Wrap("File::MarshalJSON: {w}", err);
  }
  out += "\",\"isDir\":";
  out += isDir ? "true" : "false";
  out += ",\"contentType\":";
  platform::json::AppendString(out, contentType);
  out += ",\"path\":";
  platform::json::AppendString(out, path);
  out += '}';
  return nullptr;
}

platform::Result<std::string> File::MarshalJSON() const {
  std::string out;
  if (auto err = AppendJSON(out)) return std::unexpected(err);
  return out;
}

platform::error File::UnmarshalJSON(std::string_view text) {
  auto v = jsondecode::Parse(text);
  // Text that does not parse leaves this record untouched.
  if (!v) return v.error();
  return jsondecode::DecodeFile(*v, *this);
}

File ParseToFile(const BasicFileInfo& info) {
  File f;
  f.name = info.Name();
  f.size = info.Size();
  f.mode = info.Mode();
  f.modTime = info.ModTime();
  f.isDir = info.IsDir();
  // Content type and path exist only on the richer interface; for a plain BasicFileInfo they keep
  // their defaults.
  if (const auto* full = dynamic_cast<const FileInfo*>(&info)) {
    f.contentType = full->ContentType();
    f.path = full->Path();
  }
  return f;
}

platform::Result<std::string> MarshalFileList(const InfoList& entries) {
  std::string out = "[";
  for (size_t i = 0; i < entries.size(); ++i) {
    if (i > 0) out += ',';
    // One entry that cannot be written fails the whole list, so a shortened listing is never
    // returned as complete. Entries must not be null. An empty list gives "[]".
    if (auto err = ParseToFile(*entries[i]).AppendJSON(out)) return std::unexpected(err);
  }
  out += ']';
  return out;
}

platform::Result<std::vector<File>> UnmarshalFileList(std::string_view text) {
  auto v = jsondecode::Parse(text);
  if (!v) return std::unexpected(v.error());
  if (!v->is_array()) return std::unexpected(platform::New("json: cannot unmarshal non-array into []File"));
  std::vector<File> files;
  files.reserve(v->get_array().size());
  for (const auto& element : v->get_array()) {
    File f;
    // Likewise, the first bad element discards the records decoded before it.
    if (auto err = jsondecode::DecodeFile(element, f)) return std::unexpected(err);
    files.push_back(std::move(f));
  }
  return files;
}

}  // namespace davsite::filesystem
