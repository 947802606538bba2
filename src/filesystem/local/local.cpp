#include "filesystem/local/local.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <system_error>
#include <utility>
#include <vector>

#include "filesystem/errors.h"
#include "filesystem/file_record.h"
#include "http/file_server.h"
#include "platform/url.h"

namespace davsite::filesystem {
namespace {

// An owned file descriptor.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      if (fd_ >= 0) ::close(fd_);
      fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
  }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_ = -1;
};

// The path inside the folder: no leading "/", "" for the folder itself.
std::string relative(std::string_view path) {
  while (path.starts_with('/')) path.remove_prefix(1);
  while (path.ends_with('/')) path.remove_suffix(1);
  return std::string(path);
}

// The failure of op on path for the system error code: a name that resolves to nothing
// inside the folder is "does not exist", as the WebDAV source reports it.
platform::error failure(const char* op, std::string_view path, int code) {
  switch (code) {
    case ENOENT:
    case ENOTDIR:
    case EXDEV:  // the path climbs out of the folder
    case ELOOP:
    case ENAMETOOLONG: return NewSourceError(op, std::string(path), NewHttpStatusError(404));
    default: return NewSourceError(op, std::string(path), platform::New(std::system_category().message(code)));
  }
}

// Set once the kernel has refused openat2 as unknown.
std::atomic<bool> noOpenat2{false};

// Opens the folder at root, or returns -1 with errno set.
Fd openRoot(const std::string& root) { return Fd(::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)); }

// Opens rel inside the folder at root without leaving it; returns the descriptor or the
// system error code.
std::expected<Fd, int> openBeneath(const std::string& root, const std::string& rel, int flags) {
  if (rel.find('\0') != std::string::npos) return std::unexpected(ENOENT);
  Fd dir = openRoot(root);
  if (dir.get() < 0) return std::unexpected(errno);
  const std::string name = rel.empty() ? "." : rel;
  if (!noOpenat2.load(std::memory_order_relaxed)) {
    open_how how{};
    how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    const long fd = ::syscall(SYS_openat2, dir.get(), name.c_str(), &how, sizeof how);
    if (fd >= 0) return Fd(static_cast<int>(fd));
    if (errno != ENOSYS) return std::unexpected(errno);
    noOpenat2.store(true, std::memory_order_relaxed);
  }
  // Without openat2: the canonical path, free of links and "..", must lie in the folder.
  char folder[PATH_MAX];
  char target[PATH_MAX];
  if (!::realpath(root.c_str(), folder)) return std::unexpected(errno);
  const std::string full = root + "/" + rel;
  if (!::realpath(full.c_str(), target)) return std::unexpected(errno);
  const std::string_view f(folder), t(target);
  const bool inside = t == f || (t.starts_with(f) && (f == "/" || t[f.size()] == '/'));
  if (!inside) return std::unexpected(EXDEV);
  const int fd = ::open(target, flags | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return std::unexpected(errno);
  return Fd(fd);
}

Time modTime(const struct stat& st) {
  return Time{static_cast<std::int64_t>(st.st_mtim.tv_sec), static_cast<std::int32_t>(st.st_mtim.tv_nsec), 0};
}

// The record of an entry named name at path, described by st.
std::shared_ptr<File> record(std::string name, std::string path, const struct stat& st) {
  auto f = std::make_shared<File>();
  f->isDir = S_ISDIR(st.st_mode);
  f->size = f->isDir ? 0 : static_cast<std::int64_t>(st.st_size);
  f->mode = f->isDir ? kModeFolder : kModeFile;
  f->modTime = modTime(st);
  if (!f->isDir) f->contentType = platform::http::TypeByExtension(name);
  f->name = std::move(name);
  f->path = std::move(path);
  if (f->isDir && !f->path.ends_with('/')) f->path += '/';
  return f;
}

}  // namespace

LocalFS::LocalFS(std::string root) : root_(std::move(root)) {
  while (root_.size() > 1 && root_.ends_with('/')) root_.pop_back();
}

platform::Status LocalFS::Check() const {
  Fd dir = openRoot(root_);
  if (dir.get() < 0) return platform::Fail(failure("Open", root_, errno));
  return platform::Ok();
}

platform::Result<std::string> LocalFS::Read(std::string_view path) {
  // O_NONBLOCK: opening a named pipe must not wait for a writer.
  auto fd = openBeneath(root_, relative(path), O_RDONLY | O_NOCTTY | O_NONBLOCK);
  if (!fd) return std::unexpected(failure("ReadStream", path, fd.error()));
  struct stat st {};
  if (::fstat(fd->get(), &st) != 0) return std::unexpected(failure("ReadStream", path, errno));
  if (!S_ISREG(st.st_mode)) return std::unexpected(failure("ReadStream", path, S_ISDIR(st.st_mode) ? EISDIR : EINVAL));
  std::string out;
  out.resize(static_cast<std::size_t>(st.st_size));
  std::size_t have = 0;
  while (true) {
    if (have == out.size()) out.resize(out.size() + 64 * 1024);  // the file grew while read
    const ssize_t n = ::read(fd->get(), out.data() + have, out.size() - have);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(failure("ReadStream", path, errno));
    }
    if (n == 0) break;
    have += static_cast<std::size_t>(n);
  }
  out.resize(have);
  return out;
}

platform::Result<InfoList> LocalFS::ReadDir(std::string_view path) {
  std::string folder(path);
  if (folder.empty() || folder.front() != '/') folder.insert(folder.begin(), '/');
  if (folder.back() != '/') folder += '/';
  const std::string rel = relative(path);

  auto fd = openBeneath(root_, rel, O_RDONLY | O_DIRECTORY);
  if (!fd) return std::unexpected(failure("ReadDir", folder, fd.error()));
  DIR* dir = ::fdopendir(fd->get());
  if (!dir) return std::unexpected(failure("ReadDir", folder, errno));
  fd->release();  // owned by dir now
  std::vector<std::string> names;
  errno = 0;
  while (const dirent* e = ::readdir(dir)) {
    const std::string_view name(e->d_name);
    if (name != "." && name != "..") names.emplace_back(name);
  }
  const int code = errno;
  ::closedir(dir);
  if (code != 0) return std::unexpected(failure("ReadDir", folder, code));
  std::sort(names.begin(), names.end());

  InfoList entries;
  entries.reserve(names.size());
  for (std::string& name : names) {
    // Each entry is resolved from the folder's root, so a link to a sibling folder is kept
    // while one that leads out (or nowhere) is left out.
    auto entry = openBeneath(root_, rel.empty() ? name : rel + "/" + name, O_PATH);
    if (!entry) continue;
    struct stat st {};
    if (::fstat(entry->get(), &st) != 0) continue;
    std::string entryPath = folder + name;
    entries.push_back(record(std::move(name), std::move(entryPath), st));
  }
  return entries;
}

StatResult LocalFS::Stat(std::string_view path) {
  const std::string rel = relative(path);
  auto fd = openBeneath(root_, rel, O_PATH);
  if (!fd) return {nullptr, failure("Stat", path, fd.error())};
  struct stat st {};
  if (::fstat(fd->get(), &st) != 0) return {nullptr, failure("Stat", path, errno)};
  std::string name = platform::url::BaseName(rel.empty() ? root_ : rel);
  return {record(std::move(name), std::string(path), st), nullptr};
}

std::optional<std::string> LocalFolderFromURL(std::string_view url) {
  constexpr std::string_view kScheme = "file://";
  if (url.size() < kScheme.size()) return std::nullopt;
  for (std::size_t i = 0; i < kScheme.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(url[i])) != kScheme[i]) return std::nullopt;
  }
  url.remove_prefix(kScheme.size());
  if (url.starts_with("localhost/")) url.remove_prefix(std::string_view("localhost").size());
  if (!url.starts_with('/')) return std::nullopt;  // another host, or a relative path
  auto path = platform::url::PathUnescape(url);
  if (!path || path->find('\0') != std::string::npos) return std::nullopt;
  while (path->size() > 1 && path->ends_with('/')) path->pop_back();
  return std::move(*path);
}

}  // namespace davsite::filesystem
