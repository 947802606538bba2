/*
 * Rations the misses each client may cause with token buckets that are brought up to date only
 * when touched. Take finds or creates the client's bucket, refills it for the time passed, then
 * spends a token or returns the seconds to wait. TooManyMisses carries those seconds in an error,
 * from which RetryAfter reads them back. The client's name travels in the request's context.
 */
#include "components/images/miss_limit.h"

#include <algorithm>
#include <any>
#include <cmath>
#include <iterator>

#include "components/images/images.h"

namespace davsite::images {
namespace {
// Its address is the context key; the value is not read.
const int clientKey = 0;

class TooManyMissesError final : public platform::ErrorValue {
 public:
  explicit TooManyMissesError(int seconds)
      : platform::ErrorValue(platform::Text(ErrTooManyMisses), ErrTooManyMisses), seconds_(seconds) {}
  int seconds() const { return seconds_; }

 private:
  int seconds_;
};

}  // namespace

platform::error TooManyMisses(int seconds) { return std::make_shared<TooManyMissesError>(seconds); }

int RetryAfter(const platform::error& err) {
  if (auto t = platform::As<TooManyMissesError>(err)) return t->seconds();
  return platform::Is(err, ErrTooManyMisses) ? 1 : 0;
}

void MissLimit::refill(Bucket& b, Clock::time_point now) const {
  const double elapsed = std::chrono::duration<double>(now - b.at).count();
  if (elapsed > 0) b.tokens = std::min(limits_.burst, b.tokens + elapsed * limits_.perSecond);
  // The caller's now is taken before the lock, so it may lie before b.at; the bucket then keeps
  // its time, and no span is credited twice.
  b.at = std::max(b.at, now);
}

void MissLimit::dropFull(Clock::time_point now) {
  for (auto it = buckets_.begin(); it != buckets_.end();) {
    refill(it->second, now);
    it = it->second.tokens >= limits_.burst ? buckets_.erase(it) : std::next(it);
  }
}

int MissLimit::Take(std::string_view client, Clock::time_point now) {
  if (limits_.perSecond <= 0) return 0;
  std::lock_guard lock(mu_);
  Bucket* b = nullptr;
  if (auto it = buckets_.find(std::string(client)); it != buckets_.end()) {
    b = &it->second;
  } else {
    // A sweep walks the whole table: at most one a second.
    if (buckets_.size() >= limits_.maxClients && now >= nextSweep_) {
      dropFull(now);
      nextSweep_ = now + std::chrono::seconds(1);
    }
    if (buckets_.size() < limits_.maxClients) {
      b = &buckets_.try_emplace(std::string(client), Bucket{limits_.burst, now}).first->second;
    } else {
      // Filled only once: a fresh fill per newcomer would give each client beyond the table its
      // own burst.
      if (!sharedStarted_) shared_ = Bucket{limits_.burst, now};
      sharedStarted_ = true;
      b = &shared_;
    }
  }
  refill(*b, now);
  if (b->tokens >= 1) {
    b->tokens -= 1;
    return 0;
  }
  // With 0.5 tokens at 0.25 a second, (1 - 0.5) / 0.25 gives 2 seconds; at 10 a second it gives
  // 0.05, rounded up to 1.
  return std::max(1, static_cast<int>(std::ceil((1 - b->tokens) / limits_.perSecond)));
}

platform::Context WithMissClient(const platform::Context& ctx, std::string client) {
  return ctx.WithValue(&clientKey, std::move(client));
}

std::string_view MissClient(const platform::Context& ctx) {
  const std::any* v = ctx.Value(&clientKey);
  if (v == nullptr) return {};
  const auto* s = std::any_cast<std::string>(v);
  return s ? std::string_view(*s) : std::string_view();
}

}  // namespace davsite::images
