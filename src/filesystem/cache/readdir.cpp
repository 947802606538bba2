// ReadDir through the cache, and the refresh of stored listings.
#include "filesystem/cache/cache_core.h"
#include "filesystem/cache/json_fast.h"
#include "filesystem/errors.h"
#include "filesystem/file.h"
#include "platform/log.h"

namespace davsite::filesystem {

namespace log = platform::log;

platform::Result<InfoList> CacheCore::readDir(std::string_view path) {
  const std::string key = std::string(kReadDirPrefix).append(path);
  return readDirFrom(key, path, lookup(key));
}

platform::Result<InfoList> CacheCore::readDirFrom(const std::string& key, std::string_view path,
                                                  std::optional<std::string> value) {
  if (value) {
    if (auto files = jsonfast::UnmarshalFileList(*value)) {
      readDirHits.fetch_add(1);
      hits.fetch_add(1);
      log::Debug("cache hit", {{"key", key}});
      InfoList entries;
      entries.reserve(files->size());
      for (File& f : *files) entries.push_back(std::make_shared<File>(std::move(f)));
      return entries;
    }
  }
  misses.fetch_add(1);
  readDirMisses.fetch_add(1);
  log::Debug("cache miss", {{"key", key}});
  auto entries = impl->ReadDir(path);
  if (!entries) return entries;
  if (auto encoded = MarshalFileList(*entries)) store(key, *encoded);
  return entries;
}

platform::error CacheCore::processReadDir(const std::string& key) {
  auto entries = impl->ReadDir(StripPrefix(key, kReadDirPrefix));
  if (!entries) {
    // A call the guard refused says nothing about the folder: the entry waits for the next
    // cycle.
    if (!IsUnavailable(entries.error())) (void)cache->Del(ctx(), key);
    return entries.error();
  }
  if (auto encoded = MarshalFileList(*entries)) store(key, *encoded);
  return nullptr;
}

}  // namespace davsite::filesystem
