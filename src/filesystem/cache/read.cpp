// Read through the cache, and the refresh of stored file contents.
#include "filesystem/errors.h"
#include "internal/cache_core.h"
#include "internal/read_file.h"
#include "internal/streamed_read.h"
#include "platform/log.h"

namespace davsite::filesystem {

namespace log = platform::log;

platform::Result<std::string> CacheCore::read(std::string_view path) {
  const std::string key = std::string(kReadPrefix).append(path);
  if (auto content = copiedAs<std::string>(key, ReadKind::Read, read_hits)) return std::move(*content);
  auto pending = begin(key);
  auto envelope = GetReadFile(*cache, ctx(), key, decoders.get(), pending ? &pending->tracked : nullptr);
  return readFrom(key, path, std::move(envelope), pending);
}

platform::Result<std::string> CacheCore::readFrom(const std::string& key, std::string_view path,
                                                  std::optional<platform::Result<ReadFile>> envelope,
                                                  const std::optional<Pending>& pending) {
  if (envelope) {
    countHit(read_hits, key);
    if (*envelope) {
      // Keeping the content costs a copy of it, made only when the copy would keep it.
      const std::size_t bytes = (*envelope)->content.size();
      if (mayKeep(key, pending, bytes)) remember(key, pending, (*envelope)->content, bytes);
      return std::move((*envelope)->content);
    }
    log::Error("could not Unmarshal cache", {{"key", key}, {"err", envelope->error()}});
  }
  countMiss(read_misses, key);
  auto data = impl->Read(path);
  if (!data) return data;
  const Time age = Time::Now();
  if (auto encoded = EncodeReadFile(age, *data)) {
    store(key, *encoded);
  } else {
    log::Error("could not marshal file for cache", {{"key", key}, {"err", encoded.error()}});
  }
  return data;
}

platform::error CacheCore::processRead(const std::string& key) {
  const std::string_view path = StripPrefix(key, kReadPrefix);
  auto got = cache->Get(ctx(), key);
  if (!got || !*got) return nullptr;  // gone since the scan, or Valkey failed
  auto envelope = DecodeReadFile(**got);
  if (!envelope) {
    drop(key);
    return envelope.error();
  }
  StatResult st = impl->Stat(path);
  // A call the guard refused says nothing about the file: the entry waits for the next cycle.
  if (IsUnavailable(st.err)) return st.err;
  if (st.err || !st.info) {
    drop(key);
    return nullptr;
  }
  // The WebDAV source reports whole seconds: a time without a fraction in the second the
  // entry was stored in may stand for an edit after it, so the file is read again.
  // A file whose date the source could not tell (the zero time) may have changed: read again.
  const Time mtime = st.info->ModTime();
  const bool sameSecond = mtime.nanos == 0 && mtime.unix_seconds == envelope->age.unix_seconds;
  if (mtime.IsZero() || mtime.After(envelope->age) || sameSecond) {
    auto data = impl->Read(path);
    if (!data) return data.error();
    auto encoded = EncodeReadFile(Time::Now(), *data);
    if (!encoded) return encoded.error();
    store(key, *encoded);
    return nullptr;
  }
  (void)cache->Expire(ctx(), key, ttlSeconds());
  return nullptr;
}

}  // namespace davsite::filesystem
