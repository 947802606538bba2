// CachedClient: a content file system that keeps the answers of another one in Valkey.
//
// A read-through cache: Read, ReadDir and Stat answer from Valkey when it holds an entry for
// the path (keys "webdav:read:", "webdav:readdir:" and "webdav:stat:" followed by the path
// exactly as passed) and otherwise ask the wrapped source and store its answer with an
// expiry of five refresh periods. Failures of the source are returned unchanged and never
// stored. Valkey never fails an answer: a GET that fails or stalls (bounded by the Valkey
// client and by the request's deadline, which the commands carry) is a miss answered by the
// source, and a failed SET is logged ("could not store in cache": the first of a run of
// failures at the error level, the rest at debug; "cache writes succeed again" when they
// do).
//
// Freshness comes from a background cycle: one refresh period after construction, and every
// period after that, three concurrent tasks walk the stored listings, contents and metadata
// and rewrite, renew or delete each entry against the source. The cycle does not wait for
// its tasks, so slow cycles may overlap. Instances that share one Valkey run the timer's
// cycle once per period among them: the one that takes the refresh lock runs it, the others
// skip it ("refresh cycle skipped", see refresh_lock.h). Revalidate, the owner's request for
// a cycle now, runs without the lock. An entry is deleted when the source fails for it,
// except when the source was not asked at all (IsUnavailable: circuit open, no slot): then
// the entry is kept for the next cycle, so that an outage of the source does not empty the
// cache that serves the site meanwhile.
//
// In-process copy: with a tracking Valkey client, the decoded values read are kept in a
// byte-bounded LRU in process and answered from there, with no Valkey command, until Valkey
// reports that the key changed (client tracking), its time to live passes, or the reports
// are interrupted (then the whole copy is dropped until they are back). Writes and deletes
// of this client drop the key from the copy. Hits from the copy count and log as any hit.
//
// A hit on a large stored content is decoded while it arrives, on one of two helper
// threads that each client keeps (see filesystem/streamed_read.h).
//
// Thread-safety: safe for concurrent use; the counters are atomic. The wrapped source and
// the Valkey client must be safe for concurrent use.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "filesystem/cache/keys.h"
#include "filesystem/cache/stats.h"
#include "filesystem/fs.h"
#include "platform/errors.h"
#include "valkey/client.h"

namespace davsite::filesystem {

// A snapshot of the cache counters.
struct CacheCounters {
  std::int64_t hits = 0;             // hits of all three operations
  std::int64_t misses = 0;           // misses of all three operations
  std::int64_t read_dir_hits = 0;    // hits of ReadDir
  std::int64_t read_hits = 0;        // hits of Read
  std::int64_t stat_hits = 0;        // hits of Stat
  std::int64_t read_misses = 0;      // misses of Read
  std::int64_t read_dir_misses = 0;  // misses of ReadDir
  std::int64_t stat_misses = 0;      // misses of Stat
};

// The state the request paths and the refresh cycle share (cache_core.h).
struct CacheCore;

class CachedClient final : public FS {
 public:
  ~CachedClient() override;
  CachedClient(const CachedClient&) = delete;
  CachedClient& operator=(const CachedClient&) = delete;

  platform::Result<std::string> Read(std::string_view path) override;
  platform::Result<InfoList> ReadDir(std::string_view path) override;
  StatResult Stat(std::string_view path) override;
  // Sends both Valkey lookups at once; misses are answered as ReadDir and Read answer them.
  DirAndFile ReadDirAndRead(std::string_view dir, std::string_view file) override;

  // Starts one refresh cycle now (the three refresh tasks) and returns without waiting for
  // it. The timer calls this once per period.
  void Revalidate();

  // Returns the current counter values.
  CacheCounters Counters() const;
  // The counters of the refresh cycles.
  const RefreshStats& Refreshes() const;
  // The expiry given to every entry written, in whole seconds.
  std::int64_t TTLSeconds() const;
  // The counters of the in-process copy; nullptr when there is none.
  const LocalCopyStats* CopyStats() const;

 private:
  friend std::shared_ptr<CachedClient> NewCachedClient(std::shared_ptr<FS>, std::shared_ptr<valkey::Client>,
                                                       std::chrono::nanoseconds, std::size_t);
  struct Timer;
  CachedClient() = default;
  std::shared_ptr<CacheCore> core_;
  std::unique_ptr<Timer> timer_;
};

// Returns a CachedClient over impl that stores in cache and refreshes every refreshtime; the
// first refresh runs one full period after this call. Destroying the client stops its timer
// (a cycle already started runs to its end).
// When cache tracks (valkey::Options::tracking) and copy_bytes is not 0, the values read are
// also kept in process, at most about copy_bytes of them (local_copy.h), and answered from
// there until Valkey reports a change.
// REQUIRES: impl and cache are not null; refreshtime > 0.
std::shared_ptr<CachedClient> NewCachedClient(std::shared_ptr<FS> impl, std::shared_ptr<valkey::Client> cache,
                                              std::chrono::nanoseconds refreshtime,
                                              std::size_t copy_bytes = kDefaultCopyBytes);

}  // namespace davsite::filesystem
