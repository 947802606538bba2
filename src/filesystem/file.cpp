/*
 * Converts metadata records and listings to and from JSON. Writing appends each member by hand to
 * one string, which a listing shares among its entries; reading parses the whole text first and
 * then decodes records from the parsed value.
 */
#include "filesystem/file.h"

#include <fmt/format.h>

#include "filesystem/json_decode.h"
#include "platform/json.h"

namespace davsite::filesystem {

platform::Status File::AppendJSON(std::string& out) const {
  // out may already hold earlier entries of a listing, so a failure cuts back to this length
  // rather than clearing it.
  const size_t start = out.size();
  out += "{\"name\":";
  platform::json::AppendString(out, name);
  out += ",\"size\":";
  fmt::format_to(std::back_inserter(out), "{}", size);
  out += ",\"mode\":";
  fmt::format_to(std::back_inserter(out), "{}", mode);
  out += ",\"modTime\":\"";
  // The time is written between plain quotes because its RFC 3339 text has no characters that JSON
  // must escape.
  if (auto appended = platform::AppendRFC3339Nano(out, modTime); !appended) {
    out.resize(start);
    return platform::Fail(platform::Wrap("File::MarshalJSON: {w}", appended.error()));
  }
  out += "\",\"isDir\":";
  out += isDir ? "true" : "false";
  out += ",\"contentType\":";
  platform::json::AppendString(out, contentType);
  out += ",\"path\":";
  platform::json::AppendString(out, path);
  out += '}';
  return platform::Ok();
}

platform::Result<std::string> File::MarshalJSON() const {
  std::string out;
  if (auto appended = AppendJSON(out); !appended) return platform::Fail(appended.error());
  return out;
}

platform::Status File::UnmarshalJSON(std::string_view text) {
  auto v = jsondecode::Parse(text);
  // Returning before DecodeFile keeps the record untouched when the text is not valid JSON.
  if (!v) return platform::Fail(v.error());
  return jsondecode::DecodeFile(*v, *this);
}

File ParseToFile(const BasicFileInfo& info) {
  File f;
  f.name = info.Name();
  f.size = info.Size();
  f.mode = info.Mode();
  f.modTime = info.ModTime();
  f.isDir = info.IsDir();
  // The basic interface has no content type or path, so the wider one is looked for at run time.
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
    // One entry that cannot be written fails the whole listing, and the partial text is discarded.
    // Entries must not be null; an empty list gives "[]".
    if (auto appended = ParseToFile(*entries[i]).AppendJSON(out); !appended) return platform::Fail(appended.error());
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
    // A fresh record for each element keeps values from carrying over to the next.
    File f;
    if (auto decoded = jsondecode::DecodeFile(element, f); !decoded) return platform::Fail(decoded.error());
    files.push_back(std::move(f));
  }
  return files;
}

}  // namespace davsite::filesystem
