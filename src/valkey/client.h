// Client: a thread-safe connection pool to one Valkey (or Redis-protocol) server.
//
// A Client is created from one address ("host:port") and a password; creating it opens one
// connection at once (with AUTH when the password is not empty, then PING), so that a
// server that cannot be reached or refuses the credentials is reported at start. Later
// commands borrow a connection from the pool, opening a new one when none is idle.
//
// Everything stored is a cache, so the contract is that of a cache: a call may fail, and
// callers treat a failed read as a miss and a failed write as a lost write. What the client
// guarantees is that a call fails soon:
//
//   - Time. Each call is bounded by the context's deadline and by the deadline of the
//     calling thread (platform/deadline.h), whichever comes first; a call whose deadline
//     has passed fails at once without touching a connection. Within that, every send or
//     receive that makes no progress waits at most command_timeout (about 1 s): a server
//     that stops answering costs a caller one timeout, while a multi-megabyte value that
//     keeps moving is not cut by it. A connection whose command timed out is dropped (what
//     it would still receive is unknown).
//   - Turns. Values of a megabyte or more move large_at_once at a time; the others wait
//     for their turn within the caller's deadline (wait_timeout when there is none). Many
//     large transfers at once would otherwise each wait for the server long enough to look
//     like a stall and fail.
//   - Connections. At most max_open are open at once; a caller that finds none waits for
//     one within the same bound.
//   - Reconnects. A failed dial (refused, timed out, no PING answer, or a TCP connection to
//     itself) or a stalled command makes the client back off: the idle connections are
//     dropped and no dial happens for 10 ms, doubling with each failure up to 1 s (with
//     jitter); then one caller at a time dials as a probe. Callers that meanwhile need a new
//     connection fail at once. A successful dial ends the backoff.
//
// Keys and values are binary-safe byte strings.
//
// Key prefix (Options::key_prefix). Every key the caller names is sent with the prefix put
// before it: read, written, deleted, expired, locked and tracked. SCAN matches only prefixed
// keys and hands them back without the prefix, and reports of changed keys reach the
// listener without it (reports of keys outside the prefix are not passed on). Callers thus
// see the same key names whatever the prefix, and two sites can share one server.
//
// Tracking (Options::tracking). The client keeps one more connection, subscribed to the
// server's reports of changed keys (invalidations.h), and every pooled connection turns
// tracking on in opt-in mode with REDIRECT to it (again after that connection came up anew,
// before its next tracked read). A tracked read (GetMany and GetInto with Tracked slots)
// tells its caller the generation it was tracked under and the key's remaining time to live,
// and every later change of the key is reported to the listener. That is what lets a caller
// keep a copy of what it read that is never older than the reports.
//
// Thread-safety: a Client is safe for concurrent use by any number of threads.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/context.h"
#include "platform/errors.h"
#include "valkey/stats.h"

namespace davsite::valkey {

// Told about keys whose stored values changed.
class InvalidationListener {
 public:
  virtual ~InvalidationListener() = default;
  // key was written, deleted or expired in the server.
  virtual void Invalidated(std::string_view key) = 0;
  // Anything read before may have changed: the database was flushed, or the reports were
  // interrupted (the invalidation connection was lost or came up anew).
  virtual void InvalidatedAll() = 0;
};

// Error for a reply of an unexpected shape.
extern const platform::error ErrUnexpectedReply;

struct Options {
  // "host:port"; a bare host gets port 6379.
  std::string addr = "127.0.0.1:6379";
  // Sent with AUTH on every new connection when not empty.
  std::string password;
  // Put before every key (see above); empty: keys are sent as the caller names them.
  std::string key_prefix;
  // Bound on opening a connection.
  std::chrono::milliseconds connect_timeout{500};
  // Bound on each send or receive of a command that makes no progress.
  std::chrono::milliseconds command_timeout{1000};
  // Bound on waiting for a turn or a connection when the caller has no deadline.
  std::chrono::milliseconds wait_timeout{5000};
  // At most this many idle connections are kept.
  std::size_t max_idle = 32;
  // At most this many connections are open at once.
  std::size_t max_open = 64;
  // At most this many values of a megabyte or more move at once.
  std::size_t large_at_once = 4;
  // Keep an invalidation connection and track the reads that ask for it (see above).
  bool tracking = false;
  // The invalidation connection is probed with PING after this much quiet and counted lost
  // when the next one passes without an answer.
  std::chrono::milliseconds tracking_heartbeat{1000};
};

// What a tracked read reports besides the value.
struct Tracked {
  // The generation of the invalidation connection the read was tracked under (see
  // invalidations.h); 0 when it was not tracked: tracking is off, the invalidation
  // connection is down, or the server refused.
  std::uint64_t generation = 0;
  // The key's remaining time to live in milliseconds right after the read: -1 when it has
  // no expiry, -2 when there is no such key (or the answer was not usable).
  std::int64_t pttl_ms = -2;
};

// Told how far a value has arrived while a GET receives it: value is the start of the
// value's buffer, size its full length, and the first filled bytes are in place. Called on
// the receiving thread once the buffer is allocated and again after every receive; filled
// only grows and reaches size when the whole value is in. The buffer stays where it is until
// its string is next changed by its owner, so another thread that is handed (value, filled)
// with release/acquire ordering may read that prefix while the receive goes on.
using ValueProgress = std::function<void(const char* value, std::size_t filled, std::size_t size)>;

// One page of a SCAN walk.
struct ScanPage {
  std::uint64_t cursor = 0;  // 0 when the walk is complete
  std::vector<std::string> keys;
};

class Client {
 public:
  // Connects to the server of opts and returns the client, or the connection, AUTH or PING
  // failure.
  static platform::Result<std::shared_ptr<Client>> New(const Options& opts);
  // As New, except that a server that cannot be reached now is not an error: the client is
  // returned backing off as after a failed dial (see Reconnects above), and unreachable is
  // set to the failure. Its calls fail until a dial succeeds; the invalidation connection,
  // when tracking, keeps dialling on its own. Fails only on an unusable address.
  static platform::Result<std::shared_ptr<Client>> NewBackingOff(const Options& opts, platform::error& unreachable);

  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Returns the value of key, std::nullopt when the key does not exist (a nil reply), or
  // the transport or server error.
  platform::Result<std::optional<std::string>> Get(const platform::Context& ctx, std::string_view key);
  // Runs GET for each key, all sent at once on one connection (one round trip), and returns
  // the answers in the order of keys, each as Get would.
  // With tracked not empty (one slot per key) the reads are tracked and report into it.
  std::vector<platform::Result<std::optional<std::string>>> GetMany(const platform::Context& ctx,
                                                                    std::span<const std::string_view> keys,
                                                                    std::span<Tracked> tracked = {});
  // As Get, with the value received into value (its earlier content is replaced) and its
  // arrival reported to progress. Returns whether the key exists. When the call fails, value
  // keeps the buffer that progress was told about, with unspecified bytes, so that a reader
  // of its prefix can be stopped before the owner clears it.
  // With tracked not null the read is tracked and reports into it.
  platform::Result<bool> GetInto(const platform::Context& ctx, std::string_view key, std::string& value,
                                 const ValueProgress& progress, Tracked* tracked = nullptr);
  // Stores value under key with an expiry of ttl_seconds (SET key value EX ttl).
  platform::Status Set(const platform::Context& ctx, std::string_view key, std::string_view value,
                       std::int64_t ttl_seconds);
  // Stores value under key with an expiry of ttl only when key does not exist (SET key value
  // NX PX ms); returns whether it was stored.
  platform::Result<bool> SetIfAbsent(const platform::Context& ctx, std::string_view key, std::string_view value,
                                     std::chrono::milliseconds ttl);
  // Deletes key only when it holds value, in one step on the server (a script run with
  // EVAL); returns whether it was deleted.
  platform::Result<bool> DeleteIfEquals(const platform::Context& ctx, std::string_view key, std::string_view value);
  // Deletes key (DEL); a missing key is not an error.
  platform::Status Del(const platform::Context& ctx, std::string_view key);
  // Sets the expiry of key to seconds (EXPIRE); a missing key is not an error.
  platform::Status Expire(const platform::Context& ctx, std::string_view key, std::int64_t seconds);
  // Returns one page of SCAN cursor MATCH match (no COUNT). Fails when the reply is not a
  // cursor and a list of keys.
  platform::Result<ScanPage> Scan(const platform::Context& ctx, std::uint64_t cursor, std::string_view match);

  // The address the client talks to.
  const std::string& Addr() const;
  // The client's counters (failed commands and dials, reconnects).
  const ClientStats& Stats() const;

  // Whether the client tracks (Options::tracking).
  bool Tracks() const;
  // The current generation of the invalidation connection; 0 while it is down or tracking
  // is off.
  std::uint64_t TrackingGeneration() const;
  // Waits until the invalidation connection is up or until passes; returns whether it is.
  bool WaitTracking(std::chrono::steady_clock::time_point until) const;
  // Sets who is told about changed keys (held weakly). Does nothing when tracking is off.
  void SetInvalidationListener(std::weak_ptr<InvalidationListener> listener);

 private:
  struct Impl;
  explicit Client(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace davsite::valkey
