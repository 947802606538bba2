// GuardedFS: a content file system that protects its callers from a slow or failing source.
//
// It wraps another FS (the WebDAV client) and adds three things, checked in this order on
// every call:
//
//   1. Not-found memory. A "does not exist" answer (IsNotExist) is remembered per operation
//      and path for not_found_ttl; until then the same call returns the same error value
//      again without asking the source, so random addresses from a crawler cost one request
//      each per minute, not one per hit. At most not_found_entries are kept; the oldest go
//      first.
//   2. Circuit breaker. After failure_threshold consecutive failures of the source
//      (transport errors, timeouts, answers with a status of 500 or more; never a 4xx or an
//      unreadable answer, which show a live server) the circuit opens: for open_for every
//      call fails at once with ErrCircuitOpen. Then one call is let through as a probe
//      (half-open) while the others still fail at once; a probe that succeeds closes the
//      circuit, one that fails opens it again. The opening writes one error record
//      "webdav unavailable" and the closing one info record "webdav available again"; the
//      calls in between write nothing.
//   3. Bulkhead. At most max_in_flight calls are with the source at once. A call that finds
//      no free slot waits while slots turn over (one was taken or given back within each
//      slot_wait), up to busy_wait and never past its request deadline, and then fails with
//      ErrTooManyWaiting; a slot_wait without a turn fails it, and when no slot turned over
//      during the last slot_wait (every call with the source is stuck) it fails at once. So a
//      hung source holds at most max_in_flight handler threads while the others keep serving
//      what needs no source, and a busy one queues its callers. Work without a request
//      deadline (the cache's background refresh, at most three calls at a time) waits up to background_slot_wait
//      instead: it is nobody's answer, and giving up would only skip the entry until the next cycle.
//
// A call whose request deadline has already passed fails at once with
// platform::ErrDeadlineExceeded. Refusals are SourceErrors whose cause is one of these
// sentinels (IsUnavailable tells them apart); errors of the source itself travel unchanged.
//
// Thread-safety: safe for concurrent use by any number of threads; the wrapped source must
// be as well.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string_view>

#include "filesystem/fs.h"

namespace davsite::filesystem {

struct GuardOptions {
  // Calls with the source at once (a quarter of the server's 64 handler threads).
  std::size_t max_in_flight = 16;
  // How long a request waits for a free slot without any slot turning over.
  std::chrono::milliseconds slot_wait{100};
  // How long a request waits for a free slot at most while slots turn over.
  std::chrono::milliseconds busy_wait{5000};
  // How long work without a request deadline waits for a free slot.
  std::chrono::milliseconds background_slot_wait{20000};
  // Consecutive source failures that open the circuit.
  int failure_threshold = 5;
  // How long an open circuit refuses calls before it lets a probe through.
  std::chrono::milliseconds open_for{5000};
  // How long a "does not exist" answer is remembered.
  std::chrono::milliseconds not_found_ttl{60000};
  // Most remembered "does not exist" answers.
  std::size_t not_found_entries = 4096;
  // The clock of the breaker and the memory (tests replace it).
  std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };
};

// The breaker's state, for tests and diagnostics.
enum class CircuitState { kClosed, kOpen, kHalfOpen };

class GuardedFS final : public FS {
 public:
  // REQUIRES: source is not null; opts.max_in_flight > 0; opts.failure_threshold > 0.
  GuardedFS(std::shared_ptr<FS> source, GuardOptions opts = {});
  ~GuardedFS() override;
  GuardedFS(const GuardedFS&) = delete;
  GuardedFS& operator=(const GuardedFS&) = delete;

  platform::Result<std::string> Read(std::string_view path) override;
  platform::Result<InfoList> ReadDir(std::string_view path) override;
  StatResult Stat(std::string_view path) override;

  // Returns the breaker's state as of now (an open circuit whose time is up is half-open).
  CircuitState State() const;
  // Drops every remembered "does not exist" answer, so that the next call for any path asks
  // the source again (the owner asked for a refresh: a page added a moment ago must show).
  void ForgetNotFound();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace davsite::filesystem
