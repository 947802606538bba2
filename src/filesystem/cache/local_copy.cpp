/*
 * Holds decoded values in mutex-guarded shards, each a list in order of use with an index into it.
 * A read calls Begin before it is sent and Insert after its reply; Insert refuses when the epoch
 * or the stripe's count has moved in between, which is what Drop and InvalidatedAll cause. The
 * byte total spans all shards, so an insert into one may evict from others. No path holds two
 * shard mutexes at once.
 */
#include "internal/local_copy.h"

namespace davsite::filesystem {

LocalCopy::LocalCopy(std::size_t capacity_bytes) : capacity_(capacity_bytes) {}

LocalCopy::ReadStamp LocalCopy::Begin(std::string_view key) {
  // One hash picks both places: 1000 gives shard 1000 % 16 = 8 and stripe 1000 / 16 % 256 = 62.
  const std::size_t h = Hash{}(key);
  Shard& s = shardOf(h);
  std::lock_guard lock(s.mu);
  return ReadStamp{epoch_.load(), s.stripes[stripeOf(h)], Clock::now()};
}

std::shared_ptr<const CopiedValue> LocalCopy::Find(std::string_view key, Clock::time_point* expires) {
  Shard& s = shardOf(Hash{}(key));
  std::lock_guard lock(s.mu);
  auto found = s.index.find(key);
  if (found == s.index.end()) return nullptr;
  auto it = found->second;
  if (Clock::now() >= it->expires) {
    eraseLocked(s, it);
    return nullptr;
  }
  // Splicing relinks the node without moving it, so the iterator in the index stays valid.
  s.lru.splice(s.lru.begin(), s.lru, it);
  stats_.hits.fetch_add(1, std::memory_order_relaxed);
  if (expires != nullptr) *expires = it->expires;
  return it->value;
}

void LocalCopy::Insert(std::string_view key, std::shared_ptr<const CopiedValue> value, std::size_t bytes,
                       const ReadStamp& stamp, const valkey::Tracked& tracked) {
  auto expires = Clock::time_point::max();
  // Counting from the stamp errs on the early side: with 5000 ms reported and a reply 40 ms after
  // the stamp, 4960 ms remain. A pttl_ms of -1 leaves the entry without expiry.
  if (tracked.pttl_ms >= 0) expires = stamp.at + std::chrono::milliseconds(tracked.pttl_ms);
  if (tracked.generation == 0 || tracked.pttl_ms <= -2 || !Fits(key, bytes) || Clock::now() >= expires) {
    stats_.refused.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  const std::size_t held = entryBytes(key, bytes);
  const std::size_t h = Hash{}(key);
  Shard& s = shardOf(h);
  {
    std::lock_guard lock(s.mu);
    // Checked under the mutex that Drop also takes: a report handled earlier has changed the
    // count, and a later one finds the entry and erases it.
    if (epoch_.load() != stamp.epoch || s.stripes[stripeOf(h)] != stamp.stripe) {
      stats_.refused.fetch_add(1, std::memory_order_relaxed);
      return;
    }
    if (auto found = s.index.find(key); found != s.index.end()) eraseLocked(s, found->second);
    changes_.fetch_add(1, std::memory_order_acq_rel);
    s.lru.push_front(Entry{std::string(key), std::move(value), held, expires});
    // The index key is a view of the string inside the list node, not of the caller's key, which
    // may not outlive the call.
    s.index.emplace(s.lru.front().key, s.lru.begin());
    stats_.bytes.fetch_add(static_cast<std::int64_t>(held));
    stats_.entries.fetch_add(1, std::memory_order_relaxed);
    stats_.inserts.fetch_add(1, std::memory_order_relaxed);
  }
  // Runs after the lock is released, since evict locks this same shard first and the mutex is not
  // recursive.
  evict(h % kShards);
}

void LocalCopy::eraseLocked(Shard& s, std::list<Entry>::iterator it) {
  changes_.fetch_add(1, std::memory_order_acq_rel);
  stats_.bytes.fetch_sub(static_cast<std::int64_t>(it->bytes));
  stats_.entries.fetch_sub(1, std::memory_order_relaxed);
  // The index slot goes first, as its key points into the node that the next line frees.
  s.index.erase(std::string_view(it->key));
  s.lru.erase(it);
}

void LocalCopy::evict(std::size_t start) {
  // The inserting shard gives first; when it is empty, the next ones do.
  for (std::size_t i = 0; i < kShards && stats_.bytes.load() > static_cast<std::int64_t>(capacity_); ++i) {
    Shard& s = shards_[(start + i) % kShards];
    std::lock_guard lock(s.mu);
    while (!s.lru.empty() && stats_.bytes.load() > static_cast<std::int64_t>(capacity_)) {
      // The new entry is at the front, so its shard gives it up last, but it does go when the
      // other shards leave no room for it.
      eraseLocked(s, std::prev(s.lru.end()));
      stats_.evictions.fetch_add(1, std::memory_order_relaxed);
    }
  }
}

void LocalCopy::Drop(std::string_view key) {
  const std::size_t h = Hash{}(key);
  Shard& s = shardOf(h);
  std::lock_guard lock(s.mu);
  // Also a read in flight for a key of this stripe must not keep what it finds.
  ++s.stripes[stripeOf(h)];
  if (auto found = s.index.find(key); found != s.index.end()) {
    eraseLocked(s, found->second);
    stats_.invalidations.fetch_add(1, std::memory_order_relaxed);
  }
}

void LocalCopy::Invalidated(std::string_view key) { Drop(key); }

void LocalCopy::InvalidatedAll() {
  // First the epoch, so that no read that began before this call keeps its value, then the
  // entries, shard by shard.
  epoch_.fetch_add(1);
  changes_.fetch_add(1, std::memory_order_acq_rel);
  stats_.flushes.fetch_add(1, std::memory_order_relaxed);
  for (Shard& s : shards_) {
    std::lock_guard lock(s.mu);
    while (!s.lru.empty()) eraseLocked(s, s.lru.begin());
  }
}

}  // namespace davsite::filesystem
