// MissLimit: a token bucket per client for the renditions the service makes, so that one
// client cannot keep the gate and the decoders busy with arbitrary parameters.
//
// Each client (named by the caller, e.g. by its address) may cause `perSecond` misses per
// second on average and `burst` at once. Buckets are held for at most maxClients clients;
// a full bucket is the same as none, so buckets that have filled up are dropped when room
// is needed, and clients beyond the table share one bucket until some is dropped.
//
// Thread-safety: safe for concurrent use.
#pragma once

#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/context.h"
#include "platform/errors.h"

namespace davsite::images {

class MissLimit {
 public:
  using Clock = std::chrono::steady_clock;
  struct Limits {
    double perSecond = 0;  // 0: no limit
    double burst = 1;
    std::size_t maxClients = 16384;
  };

  explicit MissLimit(Limits limits) : limits_(limits) {}

  // Takes one miss from client's bucket at now. Returns 0 when it was there, else the
  // whole seconds (at least 1) until the bucket holds one again.
  int Take(std::string_view client, Clock::time_point now = Clock::now());

 private:
  struct Bucket {
    double tokens = 0;
    Clock::time_point at{};  // when tokens was last brought up to date
  };
  // Brings b up to date at now.
  void refill(Bucket& b, Clock::time_point now) const;
  // Drops the buckets that are full at now. REQUIRES: mu_ held.
  void dropFull(Clock::time_point now);

  const Limits limits_;
  std::mutex mu_;
  std::unordered_map<std::string, Bucket> buckets_;
  Bucket shared_{};             // of the clients that found the table full
  bool sharedStarted_ = false;  // shared_ has been filled once
  Clock::time_point nextSweep_{};
};

// Returns ErrTooManyMisses with the seconds to wait, for RetryAfter.
platform::error TooManyMisses(int seconds);

// Returns ctx carrying client, the name of the client the request comes from.
platform::Context WithMissClient(const platform::Context& ctx, std::string client);
// Returns the client ctx carries, or "" when none.
std::string_view MissClient(const platform::Context& ctx);

}  // namespace davsite::images
