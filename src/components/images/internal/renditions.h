// Renditions keeps track of the rendition bodies alive in the process and of the ones
// being made, both by rendition key.
//
// A body is an immutable, reference-counted string. While any answer still sends it,
// another request for the same key is handed the same body instead of a copy from Valkey,
// so a hundred slow readers of one large rendition hold it once. A body leaves the table
// when its last reference goes.
//
// Identical requests at the same time look the rendition up and make it once: the first
// request for a key that is neither alive nor in flight leads (the Valkey lookup and, on a
// miss, the making); the others follow it, waiting for its outcome (the body, or its
// error) instead of a GET and a place in the Gate of their own.
//
// Thread-safety: safe for concurrent use. Bodies may outlive the Renditions.
#pragma once
#ifndef DAVSITE_INTERNAL_DAVSITE_COMPONENTS_IMAGES
#error "internal to davsite_components_images: include it from the module's own sources only"
#endif

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "platform/errors.h"

namespace davsite::images {

using Body = std::shared_ptr<const std::string>;

class Renditions {
 public:
  // The outcome of one piece of work, shared by its leader and its followers.
  using Outcome = platform::Result<Body>;

  // The failure of Await when no outcome landed within the wait; never a leader's outcome.
  static inline const platform::error ErrNotLanded = platform::New("images: the work did not end in time");

  class Flight;

  // What Join hands out: the body when it is alive, else the flight to lead or follow.
  struct Joined {
    Body body;
    std::shared_ptr<Flight> flight;
    bool leader = false;
  };

  Renditions();
  ~Renditions();
  Renditions(const Renditions&) = delete;
  Renditions& operator=(const Renditions&) = delete;

  // Returns the live body of key, or null.
  Body Find(std::string_view key) const;

  // Makes bytes the body of key (replacing a body no longer alive) and returns it. When a
  // live body already exists for key, returns that one and drops bytes.
  Body Keep(std::string_view key, std::string bytes);

  // Returns the live body of key if there is one; otherwise joins the flight of key,
  // creating it (and making the caller its leader) when none is in progress.
  Joined Join(std::string_view key);

  // Ends the flight the caller leads with outcome, wakes its followers and returns the
  // outcome's body. A successful body should be kept (Keep) first, so that requests
  // arriving after the flight find it. REQUIRES: flight came from Join with leader set.
  Body Land(const std::shared_ptr<Flight>& flight, Outcome outcome);

  // Waits at most `wait` for the outcome of a flight led by another request and returns
  // it; fails with ErrNotLanded when the wait ran out.
  static Outcome Await(const std::shared_ptr<Flight>& flight, std::chrono::milliseconds wait);

  // Returns the number of requests that joined flight as followers so far; once the flight
  // has landed, the final number.
  std::size_t Followers(const std::shared_ptr<Flight>& flight) const;

  // Returns the number of keys with a live body and the number of flights (for tests).
  std::pair<std::size_t, std::size_t> Sizes() const;

 private:
  struct Table;
  struct Forget;
  std::shared_ptr<Table> table_;  // shared with the bodies' deleters
  mutable std::mutex flightsMu_;
  struct KeyHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  std::unordered_map<std::string, std::shared_ptr<Flight>, KeyHash, std::equal_to<>> flights_;
};

class Renditions::Flight {
 public:
  explicit Flight(std::string key) : key_(std::move(key)) {}

 private:
  friend class Renditions;
  const std::string key_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool done_ = false;
  Outcome outcome_ = nullptr;
  std::size_t followers_ = 0;  // guarded by the Renditions' flightsMu_
};

}  // namespace davsite::images
