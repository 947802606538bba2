// Stat through the cache, and the refresh of stored metadata.
#include "filesystem/errors.h"
#include "filesystem/file.h"
#include "internal/cache_core.h"
#include "internal/json_fast.h"
#include "platform/log.h"

namespace davsite::filesystem {

namespace log = platform::log;

// Tries the in-process copy, then the shared cache, then the source, whose answer is stored for
// later calls. A stored value that does not decode counts as a miss and is replaced by that
// answer.
StatResult CacheCore::stat(std::string_view path) {
  const std::string key = std::string(kStatPrefix).append(path);
  if (auto record = copiedAs<InfoPtr>(key, ReadKind::Stat, stat_hits)) return {std::move(*record), nullptr};
  auto pending = begin(key);
  if (auto value = lookup(key, pending)) {
    auto record = std::make_shared<File>();
    if (jsonfast::UnmarshalFile(*value, *record).has_value()) {
      countHit(stat_hits, key);
      remember(key, pending, InfoPtr(record), value->size() + sizeof(File));
      return {std::move(record), nullptr};
    }
  }
  countMiss(stat_misses, key);
  StatResult st = impl->Stat(path);
  // Guarantees that st.info can be dereferenced once the error check has passed.
  if (!st.err && !st.info) st.err = platform::New("no metadata");
  if (st.err) return st;
  auto record = std::make_shared<File>(ParseToFile(*st.info));
  auto encoded = record->MarshalJSON();
  // The caller gets both the record and the error here, and nothing is stored.
  if (!encoded) return {std::move(record), encoded.error()};
  store(key, *encoded);
  return {std::move(record), nullptr};
}

// Asks the source without reading the stored value, so a successful refresh rewrites the entry
// even when the metadata is unchanged.
platform::Status CacheCore::processStat(const std::string& key) {
  StatResult st = impl->Stat(StripPrefix(key, kStatPrefix));
  if (st.err || !st.info) {
    // A call the guard refused says nothing about the entry: it waits for the next cycle.
    if (!IsUnavailable(st.err)) drop(key);
    return platform::Fail(st.err ? st.err : platform::New("no metadata"));
  }
  if (auto encoded = ParseToFile(*st.info).MarshalJSON()) store(key, *encoded);
  return platform::Ok();
}

}  // namespace davsite::filesystem
