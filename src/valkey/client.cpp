#include "valkey/client.h"

#include "valkey/direct_get.h"

#include <hiredis/hiredis.h>
#include <sys/time.h>

#include <charconv>
#include <mutex>

namespace davsite::valkey {

const platform::error ErrUnexpectedReply = platform::New("valkey: unexpected reply");

namespace {

using platform::Errorf;

struct ContextDeleter {
  void operator()(redisContext* c) const { redisFree(c); }
};
using Conn = std::unique_ptr<redisContext, ContextDeleter>;

struct ReplyDeleter {
  void operator()(redisReply* r) const { freeReplyObject(r); }
};
using Reply = std::unique_ptr<redisReply, ReplyDeleter>;

timeval toTimeval(std::chrono::milliseconds d) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(d.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((d.count() % 1000) * 1000);
  return tv;
}

platform::error splitAddr(const std::string& addr, std::string& host, int& port) {
  const auto colon = addr.rfind(':');
  if (colon == std::string::npos) {
    host = addr;
    port = 6379;
    return nullptr;
  }
  host = addr.substr(0, colon);
  const char* first = addr.data() + colon + 1;
  const char* last = addr.data() + addr.size();
  auto [ptr, ec] = std::from_chars(first, last, port);
  if (ec != std::errc() || ptr != last || port <= 0 || port > 65535) {
    return Errorf("valkey: invalid address \"{}\"", addr);
  }
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  return nullptr;
}

}  // namespace

struct Client::Impl {
  Options opts;
  std::string host;
  int port = 0;
  std::mutex mu;
  std::vector<Conn> idle;  // guarded by mu

  platform::Result<Conn> dial() {
    Conn c(redisConnectWithTimeout(host.c_str(), port, toTimeval(opts.connect_timeout)));
    if (!c) return std::unexpected(platform::New("valkey: out of memory"));
    if (c->err) return std::unexpected(Errorf("valkey: dial {}: {}", opts.addr, c->errstr));
    redisSetTimeout(c.get(), toTimeval(opts.command_timeout));
    redisEnableKeepAlive(c.get());
    if (!opts.password.empty()) {
      const char* argv[] = {"AUTH", opts.password.data()};
      const size_t lens[] = {4, opts.password.size()};
      auto reply = run(c.get(), 2, argv, lens);
      if (!reply) return std::unexpected(reply.error());
    }
    const char* argv[] = {"PING"};
    const size_t lens[] = {4};
    auto reply = run(c.get(), 1, argv, lens);
    if (!reply) return std::unexpected(reply.error());
    return c;
  }

  // Runs one command on c. A server error reply is returned as an error with c still
  // usable; a transport failure leaves c->err set.
  static platform::Result<Reply> run(redisContext* c, int argc, const char** argv, const size_t* lens) {
    Reply reply(static_cast<redisReply*>(redisCommandArgv(c, argc, argv, lens)));
    if (!reply) {
      return std::unexpected(Errorf("valkey: {}", c->err ? c->errstr : "no reply"));
    }
    if (reply->type == REDIS_REPLY_ERROR) {
      return std::unexpected(Errorf("valkey: {}", std::string_view(reply->str, reply->len)));
    }
    return reply;
  }

  platform::Result<Conn> acquire() {
    {
      std::lock_guard lock(mu);
      if (!idle.empty()) {
        Conn c = std::move(idle.back());
        idle.pop_back();
        return c;
      }
    }
    return dial();
  }

  void release(Conn c) {
    if (!c || c->err) return;  // broken connections are dropped
    std::lock_guard lock(mu);
    if (idle.size() < opts.max_idle) idle.push_back(std::move(c));
  }

  // Runs fn on a pooled connection (unless ctx is already done) and gives the connection
  // back; fn returns a Result.
  template <class Fn>
  auto withConn(const platform::Context& ctx, Fn&& fn) -> decltype(fn(static_cast<redisContext*>(nullptr))) {
    if (auto err = ctx.Err()) return std::unexpected(err);
    auto conn = acquire();
    if (!conn) return std::unexpected(conn.error());
    auto result = fn(conn->get());
    release(std::move(*conn));
    return result;
  }

  platform::Result<Reply> exec(const platform::Context& ctx, std::initializer_list<std::string_view> args) {
    const char* argv[8];
    size_t lens[8];
    int argc = 0;
    for (auto a : args) {
      argv[argc] = a.data();
      lens[argc] = a.size();
      ++argc;
    }
    return withConn(ctx, [&](redisContext* c) { return run(c, argc, argv, lens); });
  }
};

Client::Client(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Client::~Client() = default;

platform::Result<std::shared_ptr<Client>> Client::New(const Options& opts) {
  auto impl = std::make_unique<Impl>();
  impl->opts = opts;
  if (auto err = splitAddr(opts.addr, impl->host, impl->port)) return std::unexpected(err);
  auto first = impl->dial();
  if (!first) return std::unexpected(first.error());
  impl->release(std::move(*first));
  return std::shared_ptr<Client>(new Client(std::move(impl)));
}

const std::string& Client::Addr() const { return impl_->opts.addr; }

platform::Result<std::optional<std::string>> Client::Get(const platform::Context& ctx, std::string_view key) {
  return impl_->withConn(ctx, [&](redisContext* c) { return DirectGet(c, key); });
}

std::vector<platform::Result<std::optional<std::string>>> Client::GetMany(const platform::Context& ctx,
                                                                          std::span<const std::string_view> keys) {
  auto got = impl_->withConn(ctx, [&](redisContext* c) -> platform::Result<std::vector<GetResult>> {
    return DirectGets(c, keys);
  });
  if (got) return std::move(*got);
  return std::vector<GetResult>(keys.size(), std::unexpected(got.error()));
}

platform::Result<bool> Client::GetInto(const platform::Context& ctx, std::string_view key, std::string& value,
                                       const ValueProgress& progress) {
  return impl_->withConn(ctx, [&](redisContext* c) { return DirectGetInto(c, key, value, &progress); });
}

platform::error Client::Set(const platform::Context& ctx, std::string_view key, std::string_view value,
                            std::int64_t ttl_seconds) {
  const std::string ttl = std::to_string(ttl_seconds);
  auto reply = impl_->exec(ctx, {"SET", key, value, "EX", ttl});
  return reply ? nullptr : reply.error();
}

platform::error Client::Del(const platform::Context& ctx, std::string_view key) {
  auto reply = impl_->exec(ctx, {"DEL", key});
  return reply ? nullptr : reply.error();
}

platform::error Client::Expire(const platform::Context& ctx, std::string_view key, std::int64_t seconds) {
  const std::string s = std::to_string(seconds);
  auto reply = impl_->exec(ctx, {"EXPIRE", key, s});
  return reply ? nullptr : reply.error();
}

platform::Result<ScanPage> Client::Scan(const platform::Context& ctx, std::uint64_t cursor, std::string_view match) {
  const std::string c = std::to_string(cursor);
  auto reply = impl_->exec(ctx, {"SCAN", c, "MATCH", match});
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
    page.keys.emplace_back(k->str, k->len);
  }
  return page;
}

}  // namespace davsite::valkey
