/*
 * Shares the making of a rendition among instances through a lock in Valkey that holds its owner's
 * random token. Acquire either takes the lock, finds the rendition stored by another, or gives up
 * when the wait runs out. Without a Valkey client, or when the lock request fails, it returns a
 * Turn with no lock, so the request goes on alone.
 */
#include "internal/peers.h"

#include <fmt/format.h>

#include <random>
#include <thread>

#include "components/images/stats.h"
#include "platform/deadline.h"
#include "platform/log.h"
#include "valkey/client.h"

namespace davsite::images {
namespace {

// A token no other holder uses: 128 random bits in hex.
std::string newToken() {
  thread_local std::mt19937_64 rng{std::random_device{}()};
  return fmt::format("{:016x}{:016x}", rng(), rng());
}

// The rendition key, when Valkey holds it.
std::optional<std::string> lookup(valkey::Client& cache, const platform::Context& ctx, std::string_view key) {
  auto got = cache.Get(ctx, key);
  if (got && got->has_value()) return std::move(**got);
  return std::nullopt;
}

}  // namespace

PeerLock::Held::~Held() { Release(); }

void PeerLock::Held::Release() {
  if (cache_ == nullptr) return;
  // The lock may have expired and passed to another holder; comparing the token leaves that
  // holder's lock in place.
  if (auto released = cache_->DeleteIfEquals(ctx_, key_, token_); !released) {
    platform::log::Debug("rendition lock not released; it expires", {{"key", key_}, {"err", released.error()}});
  }
  // A second call, such as the destructor's after an explicit Release, then does nothing.
  cache_ = nullptr;
}

PeerLock::PeerLock(std::shared_ptr<valkey::Client> cache, Limits limits, ImageStats* stats)
    : cache_(std::move(cache)), limits_(limits), stats_(stats) {}

PeerLock::Turn PeerLock::Acquire(const platform::Context& ctx, std::string_view key) const {
  Turn turn;
  if (!cache_) return turn;
  // Drops the key's first four characters; substr throws when the key is shorter than that.
  const std::string lockKey = "imglock:" + std::string(key.substr(4));
  const std::string token = newToken();
  const auto until = std::chrono::steady_clock::now() + platform::TimeLeft(limits_.wait);
  auto pause = std::chrono::milliseconds(5);
  bool waited = false;  // the lock was held by another at first
  while (true) {
    auto taken = cache_->SetIfAbsent(ctx, lockKey, token, limits_.ttl);
    if (!taken) return turn;  // Valkey fails: made here, as without it
    if (*taken) {
      turn.held.cache_ = cache_.get();
      turn.held.ctx_ = ctx;
      turn.held.key_ = lockKey;
      turn.held.token_ = token;
      // The previous holder may have stored the rendition and released the lock since the last
      // lookup, so holding the lock does not prove that it is still to be made.
      if ((turn.found = lookup(*cache_, ctx, key))) turn.held.Release();
      return turn;
    }
    if (!waited) stats_->peerWaits.Add();
    waited = true;
    const auto now = std::chrono::steady_clock::now();
    if (now >= until) {
      turn.timedOut = true;
      stats_->peerTimeouts.Add();
      return turn;
    }
    // Pauses run 5, 10, 20, 40, then 50 ms, cut to the time left; a lookup still follows the last
    // one.
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(pause, until - now));
    pause = std::min(pause * 2, std::chrono::milliseconds(50));
    if ((turn.found = lookup(*cache_, ctx, key))) {
      stats_->peerFound.Add();
      return turn;
    }
  }
}

}  // namespace davsite::images
