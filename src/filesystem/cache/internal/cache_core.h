// CacheCore: the shared state of a CachedClient (private to the cache): what the request paths, the timer and the
// refresh tasks all use. Refresh tasks hold the core by shared pointer, so a cycle that is still running when its
// client is destroyed finishes safely.
//
// Thread-safety: the fields are fixed at construction except the counters and the write
// state, which change only atomically.
#pragma once
#ifndef DAVSITE_INTERNAL_DAVSITE_FILESYSTEM_CACHE
#error "internal to davsite_filesystem_cache: include it from the module's own sources only"
#endif

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "filesystem/cache/keys.h"
#include "filesystem/cache/stats.h"
#include "filesystem/fs.h"
#include "filesystem/trace.h"
#include "internal/local_copy.h"
#include "internal/read_file.h"
#include "platform/context.h"
#include "platform/deadline.h"
#include "platform/log.h"
#include "platform/worker_pool.h"
#include "valkey/client.h"

namespace davsite::filesystem {

struct CacheCore final : Watcher, std::enable_shared_from_this<CacheCore> {
  std::shared_ptr<FS> impl;
  std::shared_ptr<valkey::Client> cache;
  std::chrono::nanoseconds ttl{};
  // Decode large stored contents while they arrive (see GetReadFile).
  std::unique_ptr<platform::WorkerPool> decoders;
  // Hits and misses by kind; the totals are their sums.
  std::atomic<std::int64_t> read_dir_hits{0};
  std::atomic<std::int64_t> read_hits{0};
  std::atomic<std::int64_t> stat_hits{0};
  std::atomic<std::int64_t> read_misses{0};
  std::atomic<std::int64_t> read_dir_misses{0};
  std::atomic<std::int64_t> stat_misses{0};
  RefreshStats refresh;
  // The in-process copy of the values read (local_copy.h); null when off.
  std::shared_ptr<LocalCopy> copy;
  // Failed writes to Valkey: an outage logs its first failed write at the error level, the
  // rest at the debug level, and its end once.
  platform::log::FailureRun writes{"could not store in cache", "cache writes succeed again"};

  // The expiry of every write, in whole seconds (at least 1: Valkey refuses 0 for SET and
  // deletes the key for EXPIRE 0).
  std::int64_t ttlSeconds() const;

  // A read from Valkey that may fill the copy: the stamp taken before it was sent and what
  // the tracked read reported.
  struct Pending {
    LocalCopy::ReadStamp stamp;
    valkey::Tracked tracked;
  };
  // The Pending of a read of key about to be sent; std::nullopt without a copy.
  std::optional<Pending> begin(const std::string& key);
  // Whether the read of pending may fill the copy with a value of about bytes for key: only
  // then is the value worth building for remember.
  bool mayKeep(const std::string& key, const std::optional<Pending>& pending, std::size_t bytes) const {
    return copy && pending && copy->Fits(key, bytes);
  }
  // Keeps value (about bytes large) in the copy when the read of pending may fill it.
  void remember(const std::string& key, const std::optional<Pending>& pending, CopiedValue value, std::size_t bytes);
  // Returns the copy's value of key, or nullptr; reports a value found as a read of kind to
  // the calling thread's traces (filesystem/trace.h).
  std::shared_ptr<const CopiedValue> copied(const std::string& key, ReadKind kind);

  // Watcher: the copy's change count; the hits counted again.
  std::uint64_t Changes() const override;
  void CountAgain(const ReadCounts& counts) override;
  // Counts a hit or a miss in the operation's own counter and logs "cache hit" or "cache miss".
  static void countHit(std::atomic<std::int64_t>& counter, const std::string& key);
  static void countMiss(std::atomic<std::int64_t>& counter, const std::string& key);
  // Deletes key in Valkey and drops it from the copy.
  void drop(const std::string& key);

  // Returns the stored value of key, or std::nullopt when the GET failed, found nothing or
  // found an empty string. With pending the read is tracked and reports into it.
  std::optional<std::string> lookup(const std::string& key, std::optional<Pending>& pending);
  // The same test for an answer already received.
  static std::optional<std::string> storedValue(platform::Result<std::optional<std::string>> got);
  // Sends SET with the expiry. A failure is logged ("could not store in cache", once at the
  // error level per run of failures) and otherwise ignored: the caller's answer stands.
  void store(const std::string& key, std::string_view value);

  platform::Result<std::string> read(std::string_view path);
  platform::Result<InfoList> readDir(std::string_view path);
  StatResult stat(std::string_view path);
  DirAndFile readDirAndRead(std::string_view dir, std::string_view file);

  // The answers of read and readDir once the lookup of key has given the decoded envelope or
  // the stored value (a miss when nullopt).
  // A decoded value found by the read of pending is kept in the copy.
  platform::Result<std::string> readFrom(const std::string& key, std::string_view path,
                                         platform::Result<std::optional<ReadFile>> envelope,
                                         const std::optional<Pending>& pending);
  platform::Result<InfoList> readDirFrom(const std::string& key, std::string_view path,
                                         std::optional<std::string> stored, const std::optional<Pending>& pending);

  // The value of type T (a content, listing or record) the copy holds for key, read as a
  // read of kind, counted in hitsOfKind and logged as a hit; std::nullopt when it holds none.
  template <class T>
  std::optional<T> copiedAs(const std::string& key, ReadKind kind, std::atomic<std::int64_t>& hitsOfKind) {
    auto value = copied(key, kind);
    const T* found = value ? std::get_if<T>(value.get()) : nullptr;
    if (!found) return std::nullopt;
    countHit(hitsOfKind, key);
    return *found;
  }

  // Per-key steps of the three refresh tasks.
  platform::Status processRead(const std::string& key);
  platform::Status processReadDir(const std::string& key);
  platform::Status processStat(const std::string& key);

  // Walks every key that matches match with SCAN and calls process on each, one at a time.
  // Returns whether the walk reached its end (false: a SCAN failed).
  bool scanAndProcess(std::string_view match, const std::function<platform::Status(const std::string&)>& process);

  // The context of Valkey commands: the calling thread's request deadline, if any.
  static platform::Context ctx() {
    const auto deadline = platform::CurrentDeadline();
    if (deadline == std::chrono::steady_clock::time_point::max()) return platform::Context::Background();
    return platform::Context::Background().WithDeadline(deadline);
  }
};

// Returns key without prefix when it starts with it, else key.
std::string_view StripPrefix(std::string_view key, std::string_view prefix);

}  // namespace davsite::filesystem
