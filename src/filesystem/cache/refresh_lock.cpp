/*
 * Lets one holder at a time own the refresh, through a single Valkey key that is set only if
 * absent, holds the owner's random token and expires with its lease.
 */
#include "internal/refresh_lock.h"

#include <fmt/core.h>

#include <algorithm>
#include <random>

#include "filesystem/cache/keys.h"
#include "platform/context.h"

namespace davsite::filesystem {
namespace {

// 128 random bits in hex: no two instances or cycles draw the same.
std::string newToken() {
  thread_local std::mt19937_64 random{std::random_device{}()};
  return fmt::format("{:016x}{:016x}", random(), random());
}

}  // namespace

// Ends before the next period begins: 10 s gives 9000 ms. The floor keeps a tiny period from
// rounding to zero.
std::chrono::milliseconds RefreshLease(std::chrono::nanoseconds period) {
  return std::max(std::chrono::duration_cast<std::chrono::milliseconds>(period * 9 / 10), std::chrono::milliseconds(1));
}

platform::Result<std::optional<std::string>> TakeRefreshLock(valkey::Client& cache, std::chrono::milliseconds lease) {
  std::string token = newToken();
  auto taken = cache.SetIfAbsent(platform::Context::Background(), kRefreshLockKey, token, lease);
  if (!taken) return std::unexpected(taken.error());
  // Empty means another holder has the lock; an error means the attempt itself failed.
  if (!*taken) return std::optional<std::string>();
  return std::optional<std::string>(std::move(token));
}

// Comparing the token keeps a holder whose lease ran out from deleting its successor's lock.
platform::Result<bool> ReleaseRefreshLock(valkey::Client& cache, const std::string& token) {
  return cache.DeleteIfEquals(platform::Context::Background(), kRefreshLockKey, token);
}

}  // namespace davsite::filesystem
