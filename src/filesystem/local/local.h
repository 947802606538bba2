// LocalFS: the content file system over a folder of this machine.
//
// An owner writing the site points WEBDAV_URL at "file:///path/to/folder" and sees every save
// on the next request: nothing is cached. Read returns a file's bytes; ReadDir lists a folder
// sorted by name (byte order), without "." and ".."; Stat describes one entry. The records
// have the form the WebDAV source gives: the fixed file modes of kModeFolder and kModeFile,
// the modification time in UTC, the content type by the file name's extension (the table
// the static files are served with; "" for folders and unknown extensions), and the path in
// the folder with a leading "/" (ReadDir) or as passed (Stat), folders ending in "/".
//
// Paths never leave the folder. Every path is resolved inside it by the kernel
// (openat2 with RESOLVE_BENEATH; where the kernel lacks it, by the canonical path, which
// must lie in the folder): a ".." that climbs out and a symbolic link whose target lies
// outside name nothing (the kernel also refuses absolute links, written for another root;
// relative links that stay inside are followed). Such paths, and paths that do not exist, fail with a SourceError
// whose cause is HttpStatusError 404, so IsNotExist holds as it does for the WebDAV source;
// a listing leaves out the entries that name nothing (links outside, dangling links). Other
// failures are SourceErrors with the system's reason.
//
// The folder itself is opened afresh for every call, so a folder that is replaced (a sync
// tool renaming a new copy into place) is followed.
//
// Thread-safety: safe for concurrent use; a LocalFS holds no mutable state.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "filesystem/fs.h"
#include "platform/errors.h"

namespace davsite::filesystem {

class LocalFS final : public FS {
 public:
  // Serves the folder at root (an absolute path).
  explicit LocalFS(std::string root);

  platform::Result<std::string> Read(std::string_view path) override;
  platform::Result<InfoList> ReadDir(std::string_view path) override;
  StatResult Stat(std::string_view path) override;

  // Returns nullptr when the folder can be opened, else a SourceError "Open" naming it.
  platform::Status Check() const;

  const std::string& root() const { return root_; }

 private:
  std::string root_;
};

// Returns the folder a "file://" URL names ("file:///srv/site" and "file://localhost/srv/site"
// give "/srv/site"; percent escapes are decoded; a trailing "/" is dropped), or std::nullopt
// when url is not a file URL of an absolute path on this machine.
std::optional<std::string> LocalFolderFromURL(std::string_view url);

}  // namespace davsite::filesystem
