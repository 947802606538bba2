#include "valkey/client.h"

#include <hiredis/hiredis.h>

#include <algorithm>
#include <charconv>
#include <condition_variable>
#include <mutex>

#include "internal/backoff.h"
#include "internal/conn.h"
#include "internal/direct_get.h"
#include "internal/invalidations.h"
#include "platform/deadline.h"
#include "platform/log.h"

namespace davsite::valkey {

const platform::error ErrUnexpectedReply = platform::New("valkey: unexpected reply");

namespace {

using platform::Errorf;

platform::Status splitAddr(const std::string& addr, std::string& host, int& port) {
  const auto colon = addr.rfind(':');
  if (colon == std::string::npos) {
    host = addr;
    port = 6379;
    return platform::Ok();
  }
  host = addr.substr(0, colon);
  const char* first = addr.data() + colon + 1;
  const char* last = addr.data() + addr.size();
  auto [ptr, ec] = std::from_chars(first, last, port);
  if (ec != std::errc() || ptr != last || port <= 0 || port > 65535) {
    return platform::Fail(Errorf("valkey: invalid address \"{}\"", addr));
  }
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  return platform::Ok();
}

// Returns text with the glob characters of a MATCH pattern escaped, so that a key prefix
// matches only itself.
std::string escapeGlob(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    if (c == '*' || c == '?' || c == '[' || c == ']' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

// How long a caller waits for the outcome of another caller's dial while dials fail: long
// enough for a server that is back to answer, short enough that a hung one costs little.
constexpr std::chrono::milliseconds kProbeWait{50};

}  // namespace

struct Client::Impl {
  explicit Impl(const Options& o) : opts(o), turns(std::max<std::size_t>(o.large_at_once, 1)) {
    opts.max_open = std::max<std::size_t>(opts.max_open, 1);
    opts.command_timeout = std::max(opts.command_timeout, std::chrono::milliseconds(1));
  }

  Options opts;
  std::string host;
  int port = 0;
  Turns turns;

  std::mutex mu;
  std::condition_variable freed;            // a connection was given back or dropped
  std::vector<std::unique_ptr<Conn>> idle;  // guarded by mu
  std::size_t open = 0;                     // connections idle, lent or being dialled; guarded by mu
  int failures = 0;                         // failed dials (or stalls) since the last good dial; guarded by mu
  bool probing = false;                     // a dial runs while failures > 0; guarded by mu
  Clock::time_point next_dial{};            // no dial before this while failures > 0; guarded by mu
  platform::error last_failure;             // what the last failed dial or stall was; guarded by mu
  ClientStats stats;
  // The invalidation connection when tracking; declared last so that it stops first.
  std::unique_ptr<Invalidations> invalidations;

  // The bounds of a command that starts now for ctx.
  Bounds boundsFor(const platform::Context& ctx) const {
    Bounds b;
    b.until = std::min(ctx.Deadline(), platform::CurrentDeadline());
    b.step = opts.command_timeout;
    b.wait_until = b.until != Clock::time_point::max() ? b.until : Clock::now() + opts.wait_timeout;
    return b;
  }

  // Opens a connection and makes it ready (AUTH, PING), every wait within bounds.
  platform::Result<std::unique_ptr<Conn>> dial(const Bounds& bounds) {
    auto timeout = opts.connect_timeout;
    if (bounds.until != Clock::time_point::max()) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(bounds.until - Clock::now());
      if (left.count() <= 0) return std::unexpected(platform::Wrap("valkey: dial: {w}", platform::ErrDeadlineExceeded));
      timeout = std::min(timeout, left);
    }
    auto c = Conn::Open(host, port, timeout);
    if (!c) return std::unexpected(c.error());
    Conn& conn = **c;
    conn.Begin(bounds, &turns);
    if (!opts.password.empty()) {
      const std::string_view args[] = {"AUTH", opts.password};
      if (auto reply = conn.Call(args); !reply) return std::unexpected(reply.error());
    }
    const std::string_view ping[] = {"PING"};
    if (auto reply = conn.Call(ping); !reply) return std::unexpected(reply.error());
    return c;
  }

  // Makes the reads of c tracked towards the current invalidation connection and returns its
  // generation; 0 when reads cannot be tracked now. A connection whose tracking points at an
  // earlier generation is turned towards the current one first.
  std::uint64_t track(Conn& c) {
    if (!invalidations) return 0;
    const Invalidations::State now = invalidations->Current();
    if (now.generation == 0) return 0;
    if (c.Tracking() == now.generation) return now.generation;
    c.SetTracking(0);
    const std::string id = std::to_string(now.client_id);
    const std::string_view args[] = {"CLIENT", "TRACKING", "on", "REDIRECT", id, "OPTIN"};
    if (!c.Call(args)) return 0;
    c.SetTracking(now.generation);
    return now.generation;
  }

  // Records a failed dial or a stall: dials back off and idle connections, to a server that
  // is gone or hung, are dropped.
  void sufferLocked(const platform::error& why) {
    ++failures;
    next_dial = Clock::now() + Backoff(failures);
    last_failure = why;
    open -= idle.size();
    idle.clear();
  }

  // Lends an idle connection or dials a new one. While dials fail, no dial happens before
  // the backoff ends and then one caller at a time dials, as a probe; callers that arrive
  // during a probe wait briefly for its outcome, the others fail at once, as a miss would.
  platform::Result<std::unique_ptr<Conn>> acquire(const Bounds& bounds) {
    std::unique_lock lock(mu);
    bool waited_for_probe = false;
    while (true) {
      if (!idle.empty()) {
        std::unique_ptr<Conn> c = std::move(idle.back());
        idle.pop_back();
        lock.unlock();
        // A connection the server closed while it was idle would fail the command (after a
        // restart every pooled one would, one caller each): drop it and take another.
        if (!c->ClosedWhileIdle()) return c;
        c.reset();
        lock.lock();
        --open;
        continue;
      }
      if (failures > 0 && probing && !waited_for_probe) {
        waited_for_probe = true;
        freed.wait_until(lock, std::min(bounds.wait_until, Clock::now() + kProbeWait),
                         [&] { return !probing || !idle.empty(); });
        continue;
      }
      if (failures > 0 && (probing || Clock::now() < next_dial)) {
        return std::unexpected(platform::Wrap("valkey: server unavailable, backing off: {w}", last_failure));
      }
      if (open < opts.max_open) break;
      if (freed.wait_until(lock, bounds.wait_until) == std::cv_status::timeout && idle.empty() &&
          open >= opts.max_open) {
        return std::unexpected(platform::New("valkey: no free connection in time"));
      }
    }
    const bool probe = failures > 0;
    bool back = false;
    probing = probe;
    ++open;
    lock.unlock();
    auto c = dial(bounds);
    lock.lock();
    if (probe) probing = false;
    if (!c) {
      --open;
      // A caller that ran out of time says nothing about the server.
      if (bounds.until == Clock::time_point::max() || Clock::now() < bounds.until) sufferLocked(c.error());
      stats.dial_failures.Add();
    } else {
      if (failures > 0) stats.reconnects.Add();
      back = failures > 0;
      failures = 0;
    }
    lock.unlock();
    freed.notify_all();
    if (back) platform::log::Info("valkey connection back", {{"addr", opts.addr}});
    return c;
  }

  // Takes a lent connection back: kept when usable, dropped when broken. A connection that
  // stalled counts as a failure of the server.
  void release(std::unique_ptr<Conn> c) {
    {
      std::lock_guard lock(mu);
      if (c->Broken() || idle.size() >= opts.max_idle) {
        --open;
        if (c->breakage() == Breakage::kStall) sufferLocked(c->Error());
        c.reset();
      } else {
        idle.push_back(std::move(c));
      }
    }
    freed.notify_one();
  }

  // Runs fn on a pooled connection within the bounds of ctx and gives the connection back.
  // A context that is done or past its deadline fails at once.
  template <class Fn>
  auto withConn(const platform::Context& ctx, Fn&& fn) -> decltype(fn(std::declval<Conn&>())) {
    if (auto err = ctx.Err()) return std::unexpected(err);
    if (platform::DeadlinePassed()) return std::unexpected(platform::ErrDeadlineExceeded);
    const Bounds bounds = boundsFor(ctx);
    auto conn = acquire(bounds);
    if (!conn) {
      stats.failures.Add();
      return std::unexpected(conn.error());
    }
    (*conn)->Begin(bounds, &turns);
    auto result = fn(**conn);
    release(std::move(*conn));
    if (!result) stats.failures.Add();
    return result;
  }

  // The key as the server stores it.
  std::string key(std::string_view k) const { return opts.key_prefix + std::string(k); }

  platform::Result<Reply> exec(const platform::Context& ctx, std::initializer_list<std::string_view> args) {
    return withConn(ctx, [&](Conn& c) { return c.Call(std::span<const std::string_view>(args.begin(), args.size())); });
  }
};

Client::Client(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Client::~Client() = default;

platform::Result<std::shared_ptr<Client>> Client::New(const Options& opts) {
  platform::error unreachable;
  auto client = NewBackingOff(opts, unreachable);
  if (client && unreachable) return std::unexpected(unreachable);
  return client;
}

platform::Result<std::shared_ptr<Client>> Client::NewBackingOff(const Options& opts, platform::error& unreachable) {
  auto impl = std::make_unique<Impl>(opts);
  if (auto split = splitAddr(opts.addr, impl->host, impl->port); !split) return platform::Fail(split.error());
  auto first = impl->dial(impl->boundsFor(platform::Context::Background()));
  if (first) {
    impl->open = 1;
    impl->release(std::move(*first));
  } else {
    unreachable = first.error();
    impl->stats.dial_failures.Add();
    std::lock_guard lock(impl->mu);
    impl->sufferLocked(unreachable);
  }
  if (opts.tracking && first) {
    Impl* raw = impl.get();
    raw->invalidations =
        std::make_unique<Invalidations>([raw] { return raw->dial(raw->boundsFor(platform::Context::Background())); },
                                        opts.tracking_heartbeat, opts.key_prefix);
    // The first reads are tracked when the server answers as fast as it just did; a slow
    // one only delays the first copies.
    raw->invalidations->WaitUp(Clock::now() + raw->opts.connect_timeout);
  } else if (opts.tracking) {
    Impl* raw = impl.get();
    raw->invalidations = std::make_unique<Invalidations>(
        [raw] { return raw->dial(raw->boundsFor(platform::Context::Background())); }, opts.tracking_heartbeat);
  }
  return std::shared_ptr<Client>(new Client(std::move(impl)));
}

const std::string& Client::Addr() const { return impl_->opts.addr; }
const ClientStats& Client::Stats() const { return impl_->stats; }

bool Client::Tracks() const { return impl_->invalidations != nullptr; }

std::uint64_t Client::TrackingGeneration() const {
  return impl_->invalidations ? impl_->invalidations->Current().generation : 0;
}

bool Client::WaitTracking(std::chrono::steady_clock::time_point until) const {
  return impl_->invalidations && impl_->invalidations->WaitUp(until);
}

void Client::SetInvalidationListener(std::weak_ptr<InvalidationListener> listener) {
  if (impl_->invalidations) impl_->invalidations->SetListener(std::move(listener));
}

platform::Result<std::optional<std::string>> Client::Get(const platform::Context& ctx, std::string_view key) {
  const std::string k = impl_->key(key);
  return impl_->withConn(ctx, [&](Conn& c) { return DirectGet(c, k); });
}

std::vector<platform::Result<std::optional<std::string>>> Client::GetMany(const platform::Context& ctx,
                                                                          std::span<const std::string_view> keys,
                                                                          std::span<Tracked> tracked) {
  std::vector<std::string> owned;
  std::vector<std::string_view> prefixed;
  if (!impl_->opts.key_prefix.empty()) {
    owned.reserve(keys.size());
    for (std::string_view k : keys) owned.push_back(impl_->key(k));
    prefixed.assign(owned.begin(), owned.end());
    keys = prefixed;
  }
  auto got = impl_->withConn(ctx, [&](Conn& c) -> platform::Result<std::vector<GetResult>> {
    const std::uint64_t generation = tracked.empty() ? 0 : impl_->track(c);
    if (generation == 0) {
      for (Tracked& t : tracked) t = Tracked{};
      return DirectGets(c, keys);
    }
    std::vector<std::int64_t> pttl(keys.size(), -2);
    auto results = DirectGets(c, keys, pttl);
    for (std::size_t i = 0; i < tracked.size() && i < keys.size(); ++i) {
      tracked[i] = Tracked{generation, pttl[i]};
    }
    return results;
  });
  if (got) return std::move(*got);
  return std::vector<GetResult>(keys.size(), std::unexpected(got.error()));
}

platform::Result<bool> Client::GetInto(const platform::Context& ctx, std::string_view key, std::string& value,
                                       const ValueProgress& progress, Tracked* tracked) {
  const std::string k = impl_->key(key);
  return impl_->withConn(ctx, [&](Conn& c) {
    const std::uint64_t generation = tracked ? impl_->track(c) : 0;
    if (generation == 0) {
      if (tracked) *tracked = Tracked{};
      return DirectGetInto(c, k, value, &progress);
    }
    std::int64_t pttl = -2;
    auto found = DirectGetInto(c, k, value, &progress, &pttl);
    *tracked = Tracked{generation, pttl};
    return found;
  });
}

platform::Status Client::Set(const platform::Context& ctx, std::string_view key, std::string_view value,
                             std::int64_t ttl_seconds) {
  const std::string ttl = std::to_string(ttl_seconds);
  const std::string k = impl_->key(key);
  auto reply = impl_->withConn(ctx, [&](Conn& c) -> platform::Result<Reply> {
    Turn turn;
    if (value.size() >= kLargeValue) {
      auto taken = c.TakeTurn();
      if (!taken) return std::unexpected(taken.error());
      turn = std::move(*taken);
    }
    const std::string_view args[] = {"SET", k, value, "EX", ttl};
    return c.Call(args);
  });
  if (!reply) return platform::Fail(reply.error());
  return platform::Ok();
}

platform::Result<bool> Client::SetIfAbsent(const platform::Context& ctx, std::string_view key, std::string_view value,
                                           std::chrono::milliseconds ttl) {
  const std::string ms = std::to_string(std::max<std::chrono::milliseconds::rep>(ttl.count(), 1));
  auto reply = impl_->exec(ctx, {"SET", impl_->key(key), value, "NX", "PX", ms});
  if (!reply) return std::unexpected(reply.error());
  const redisReply* r = reply->get();
  if (r->type == REDIS_REPLY_NIL) return false;
  if (r->type == REDIS_REPLY_STATUS) return true;
  return std::unexpected(ErrUnexpectedReply);
}

platform::Result<bool> Client::DeleteIfEquals(const platform::Context& ctx, std::string_view key,
                                              std::string_view value) {
  static constexpr std::string_view kScript =
      "if redis.call('GET', KEYS[1]) == ARGV[1] then return redis.call('DEL', KEYS[1]) else return 0 end";
  auto reply = impl_->exec(ctx, {"EVAL", kScript, "1", impl_->key(key), value});
  if (!reply) return std::unexpected(reply.error());
  const redisReply* r = reply->get();
  if (r->type != REDIS_REPLY_INTEGER) return std::unexpected(ErrUnexpectedReply);
  return r->integer == 1;
}

platform::Status Client::Del(const platform::Context& ctx, std::string_view key) {
  auto reply = impl_->exec(ctx, {"DEL", impl_->key(key)});
  if (!reply) return platform::Fail(reply.error());
  return platform::Ok();
}

platform::Status Client::Expire(const platform::Context& ctx, std::string_view key, std::int64_t seconds) {
  const std::string s = std::to_string(seconds);
  auto reply = impl_->exec(ctx, {"EXPIRE", impl_->key(key), s});
  if (!reply) return platform::Fail(reply.error());
  return platform::Ok();
}

platform::Result<ScanPage> Client::Scan(const platform::Context& ctx, std::uint64_t cursor, std::string_view match) {
  const std::string c = std::to_string(cursor);
  const std::string pattern = escapeGlob(impl_->opts.key_prefix) + std::string(match);
  auto reply = impl_->exec(ctx, {"SCAN", c, "MATCH", pattern});
  if (!reply) return std::unexpected(reply.error());
  redisReply* r = reply->get();
  if (r->type != REDIS_REPLY_ARRAY || r->elements != 2 || r->element[0]->type != REDIS_REPLY_STRING ||
      r->element[1]->type != REDIS_REPLY_ARRAY) {
    return std::unexpected(ErrUnexpectedReply);
  }
  ScanPage page;
  const std::string_view text(r->element[0]->str, r->element[0]->len);
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), page.cursor);
  if (ec != std::errc() || ptr != text.data() + text.size()) return std::unexpected(ErrUnexpectedReply);
  const redisReply* keys = r->element[1];
  page.keys.reserve(keys->elements);
  for (size_t i = 0; i < keys->elements; ++i) {
    const redisReply* k = keys->element[i];
    if (k->type != REDIS_REPLY_STRING) return std::unexpected(ErrUnexpectedReply);
    const std::string_view name(k->str, k->len);
    if (!name.starts_with(impl_->opts.key_prefix)) continue;
    page.keys.emplace_back(name.substr(impl_->opts.key_prefix.size()));
  }
  return page;
}

}  // namespace davsite::valkey
