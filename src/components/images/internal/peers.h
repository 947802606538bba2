// PeerLock: a rendition that several instances on one Valkey miss at the same moment is
// made once where possible.
//
// Before making a rendition, an instance takes a short lock on its key in Valkey
// ("imglock:" + the key's digest, SET NX PX with a random token). The holder makes and
// stores the rendition and then releases the lock by compare-and-delete, so that it never
// releases a lock that expired and was taken by another. An instance that finds the lock
// taken waits: it polls the rendition key with short sleeps, for at most the wait limit
// and never past the request's deadline, and takes the lock itself once it is free (its
// holder gave up without storing). A waiter whose wait runs out makes the rendition
// itself, without the lock: a holder that died keeps the lock until it expires, and no
// request waits that long. Right after taking the lock, the rendition key is looked up
// once more, since the previous holder may have stored it and released the lock between
// the caller's miss and the lock.
//
// Valkey is a cache: when a lock command fails, the caller makes the rendition at once,
// as it would without Valkey.
//
// Thread-safety: safe for concurrent use.
#pragma once
#ifndef DAVSITE_INTERNAL_DAVSITE_COMPONENTS_IMAGES
#error "internal to davsite_components_images: include it from the module's own sources only"
#endif

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/context.h"

namespace davsite::valkey {
class Client;
}

namespace davsite::images {

struct ImageStats;

class PeerLock {
 public:
  struct Limits {
    std::chrono::milliseconds ttl{5000};   // expiry of a lock that is never released
    std::chrono::milliseconds wait{5000};  // longest wait for another holder
  };

  // A lock held until destroyed (or none, when it was not taken).
  class Held {
   public:
    Held() = default;
    Held(Held&& other) noexcept
        : cache_(std::exchange(other.cache_, nullptr)),
          ctx_(other.ctx_),
          key_(std::move(other.key_)),
          token_(std::move(other.token_)) {}
    Held& operator=(Held&&) = delete;
    ~Held();
    // Releases the lock now, if held.
    void Release();

   private:
    friend class PeerLock;
    valkey::Client* cache_ = nullptr;
    platform::Context ctx_ = platform::Context::Background();
    std::string key_, token_;
  };

  // What Acquire found.
  struct Turn {
    std::optional<std::string> found;  // the rendition, stored by another instance
    Held held;                         // the lock, when the caller is to make it holding it
    bool timedOut = false;             // the wait ran out: the caller makes it without the lock
  };

  // Counts waits and their outcomes in stats (peerWaits as a wait begins).
  PeerLock(std::shared_ptr<valkey::Client> cache, Limits limits, ImageStats* stats);

  // Returns the rendition of key when another instance stored it meanwhile; otherwise the
  // caller makes it, holding the lock when it could be taken. REQUIRES: key starts with
  // "img:".
  Turn Acquire(const platform::Context& ctx, std::string_view key) const;

 private:
  std::shared_ptr<valkey::Client> cache_;
  Limits limits_;
  ImageStats* stats_;
};

}  // namespace davsite::images
