// ReadDir through the cache, and the refresh of stored listings.
#include "filesystem/errors.h"
#include "filesystem/file.h"
#include "internal/cache_core.h"
#include "internal/json_fast.h"
#include "platform/log.h"

namespace davsite::filesystem {

namespace log = platform::log;

platform::Result<InfoList> CacheCore::readDir(std::string_view path) {
  const std::string key = std::string(kReadDirPrefix).append(path);
  if (auto entries = copiedAs<InfoList>(key, ReadKind::ReadDir, read_dir_hits)) return std::move(*entries);
  auto pending = begin(key);
  auto stored = lookup(key, pending);
  return readDirFrom(key, path, std::move(stored), pending);
}

platform::Result<InfoList> CacheCore::readDirFrom(const std::string& key, std::string_view path,
                                                  std::optional<std::string> value,
                                                  const std::optional<Pending>& pending) {
  if (value) {
    if (auto files = jsonfast::UnmarshalFileList(*value)) {
      countHit(read_dir_hits, key);
      InfoList entries;
      entries.reserve(files->size());
      for (File& f : *files) entries.push_back(std::make_shared<File>(std::move(f)));
      // The decoded records take about what their stored form takes, plus their objects.
      remember(key, pending, entries, value->size() + entries.size() * (sizeof(File) + 32));
      return entries;
    }
  }
  countMiss(read_dir_misses, key);
  auto entries = impl->ReadDir(path);
  if (!entries) return entries;
  if (auto encoded = MarshalFileList(*entries)) store(key, *encoded);
  return entries;
}

platform::Status CacheCore::processReadDir(const std::string& key) {
  auto entries = impl->ReadDir(StripPrefix(key, kReadDirPrefix));
  if (!entries) {
    // A call the guard refused says nothing about the folder: the entry waits for the next
    // cycle.
    if (!IsUnavailable(entries.error())) drop(key);
    return platform::Fail(entries.error());
  }
  if (auto encoded = MarshalFileList(*entries)) store(key, *encoded);
  return platform::Ok();
}

}  // namespace davsite::filesystem
