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
                                                  platform::Result<std::optional<ReadFile>> envelope,
                                                  const std::optional<Pending>& pending) {
  if (envelope.has_value() && envelope->has_value()) {
    countHit(read_hits, key);
    std::string& content = (*envelope)->content;
    // Keeping the content costs a copy of it, made only when the copy would keep it.
    const std::size_t bytes = content.size();
    if (mayKeep(key, pending, bytes)) remember(key, pending, content, bytes);
    return std::move(content);
  }
  if (!envelope) {
    // A stored value that does not decode counts as found, then is read from the source.
    countHit(read_hits, key);
    log::Error("could not Unmarshal cache", {{"key", key}, {"err", envelope.error()}});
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

platform::Status CacheCore::processRead(const std::string& key) {
  const std::string_view path = StripPrefix(key, kReadPrefix);
  auto got = cache->Get(ctx(), key);
  if (!got || !*got) return platform::Ok();  // gone since the scan, or Valkey failed
  auto envelope = DecodeReadFile(**got);
  if (!envelope) {
    drop(key);
    return platform::Fail(envelope.error());
  }
  StatResult st = impl->Stat(path);
  // A call the guard refused says nothing about the file: the entry waits for the next cycle.
  if (IsUnavailable(st.err)) return platform::Fail(st.err);
  if (st.err || !st.info) {
    drop(key);
    return platform::Ok();
  }
  // The WebDAV source reports whole seconds: a time without a fraction in the second the
  // entry was stored in may stand for an edit after it, so the file is read again.
  // A file whose date the source could not tell (the zero time) may have changed: read again.
  const Time mtime = st.info->ModTime();
  const bool sameSecond = mtime.nanos == 0 && mtime.unix_seconds == envelope->age.unix_seconds;
  if (mtime.IsZero() || mtime.After(envelope->age) || sameSecond) {
    auto data = impl->Read(path);
    if (!data) return platform::Fail(data.error());
    auto encoded = EncodeReadFile(Time::Now(), *data);
    if (!encoded) return platform::Fail(encoded.error());
    store(key, *encoded);
    return platform::Ok();
  }
  (void)cache->Expire(ctx(), key, ttlSeconds());
  return platform::Ok();
}

}  // namespace davsite::filesystem
