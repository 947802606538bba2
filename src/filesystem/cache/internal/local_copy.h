// LocalCopy: the decoded values of Valkey keys the cache read, kept in process while the
// server reports their changes (Valkey client tracking, valkey/invalidations.h).
//
// A byte-bounded LRU in shards. A value enters only from a tracked read (its generation is
// not 0) that began after every report the copy has seen for its key: the caller takes a
// ReadStamp before it sends the GET, and Insert refuses the value when, since the stamp, a
// report for a key of the same stripe arrived or everything was dropped. So a value read
// before a change is never kept after the change's report, whatever the order in which the
// reply and the report arrive. An entry lives no longer than the key's time to live as the
// read found it, counted from the stamp.
//
// Dropped: a key when its report arrives (Invalidated) or when this process writes or deletes
// it (Drop); everything when the database is flushed or the reports are interrupted
// (InvalidatedAll). Entries over an eighth of the capacity are not kept.
//
// Stats are atomics, read at any time.
//
// Thread-safety: safe for concurrent use.
#pragma once
#ifndef DAVSITE_INTERNAL_DAVSITE_FILESYSTEM_CACHE
#error "internal to davsite_filesystem_cache: include it from the module's own sources only"
#endif

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>

#include "filesystem/cache/stats.h"
#include "filesystem/fs.h"
#include "valkey/client.h"

namespace davsite::filesystem {

// What the copy holds for a key: a file's content, a folder's listing or one entry's metadata.
using CopiedValue = std::variant<std::string, InfoList, InfoPtr>;

class LocalCopy final : public valkey::InvalidationListener {
 public:
  using Clock = std::chrono::steady_clock;

  explicit LocalCopy(std::size_t capacity_bytes);

  // What Insert checks: taken before the read is sent.
  struct ReadStamp {
    std::uint64_t epoch = 0;
    std::uint64_t stripe = 0;
    Clock::time_point at{};
  };
  ReadStamp Begin(std::string_view key);

  // Returns the value held for key, or nullptr (none, or expired); with expires, also sets
  // when the entry found stops being served.
  std::shared_ptr<const CopiedValue> Find(std::string_view key, Clock::time_point* expires = nullptr);

  // A count that changes whenever an entry is added, replaced or dropped (whatever the
  // reason) and when everything is dropped: while it stays the same, every Find answers as
  // it did, up to each entry's expiry.
  std::uint64_t Changes() const { return changes_.load(std::memory_order_acquire); }

  // Keeps value for key, about bytes large, as read by the tracked read that reported
  // tracked, unless a report or flush came since stamp (see above).
  void Insert(std::string_view key, std::shared_ptr<const CopiedValue> value, std::size_t bytes, const ReadStamp& stamp,
              const valkey::Tracked& tracked);

  // Whether a value of about bytes may be kept at all (entries over an eighth of the
  // capacity are not), so that a caller need not build one that would be refused.
  bool Fits(std::string_view key, std::size_t bytes) const { return entryBytes(key, bytes) <= capacity_ / 8; }

  // Drops key: this process wrote or deleted it.
  void Drop(std::string_view key);

  void Invalidated(std::string_view key) override;
  void InvalidatedAll() override;

  // Counts n hits that reads answered from a reused result would have been.
  void CountHits(std::int64_t n) { stats_.hits.fetch_add(n, std::memory_order_relaxed); }

  const LocalCopyStats& Stats() const { return stats_; }

 private:
  static constexpr std::size_t kShards = 16;
  static constexpr std::size_t kStripes = 256;  // per shard

  struct Entry {
    std::string key;
    std::shared_ptr<const CopiedValue> value;
    std::size_t bytes;
    Clock::time_point expires;
  };
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  struct Shard {
    std::mutex mu;
    std::list<Entry> lru;  // most recently used first
    std::unordered_map<std::string_view, std::list<Entry>::iterator, Hash, std::equal_to<>> index;
    std::array<std::uint64_t, kStripes> stripes{};  // reports seen per stripe of keys
  };

  // What an entry of key with a value of about bytes counts against the capacity: the
  // value, the key, the entry, its index slot and list node.
  static std::size_t entryBytes(std::string_view key, std::size_t bytes) {
    return bytes + key.size() + sizeof(Entry) + 64;
  }
  Shard& shardOf(std::size_t hash) { return shards_[hash % kShards]; }
  static std::size_t stripeOf(std::size_t hash) { return (hash / kShards) % kStripes; }
  // Removes it from shard s; s.mu is held.
  void eraseLocked(Shard& s, std::list<Entry>::iterator it);
  // Drops least recently used entries until the copy is within its capacity.
  void evict(std::size_t start);

  const std::size_t capacity_;
  std::atomic<std::uint64_t> epoch_{1};    // changed by every InvalidatedAll
  std::atomic<std::uint64_t> changes_{0};  // see Changes
  std::array<Shard, kShards> shards_;
  LocalCopyStats stats_;
};

}  // namespace davsite::filesystem
