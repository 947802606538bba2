#include "http/server.h"

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <ctime>
#include <thread>
#include <vector>

#include <fmt/core.h>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "http/buffered_response.h"
#include "internal/send_budget.h"
#include "internal/sniff.h"
#include "platform/cores.h"
#include "platform/deadline.h"
#include "platform/log.h"
#include "platform/url.h"
#include "platform/worker_pool.h"

namespace davsite::platform::http {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;

namespace {

// "Mon, 02 Jan 2006 15:04:05 GMT", recomputed once per second per thread.
const std::string& httpDate() {
  thread_local std::time_t last = 0;
  thread_local std::string text;
  const std::time_t now = std::time(nullptr);
  if (now != last) {
    last = now;
    std::tm tm{};
    gmtime_r(&now, &tm);
    char buf[64];
    std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
    text = buf;
  }
  return text;
}

bool bodyAllowed(int status) { return !(status >= 100 && status < 200) && status != 204 && status != 304; }

// Serialises the status line and headers of an answer.
std::string serializeHead(int status, Header& h, std::string_view body, bool head, bool close) {
  if (bodyAllowed(status)) {
    if (!h.Has("Content-Type") && !body.empty()) h.Set("Content-Type", DetectContentType(body));
    if (!h.Has("Content-Length") && !h.Has("Transfer-Encoding") && (!head || !body.empty())) {
      h.Set("Content-Length", std::to_string(body.size()));
    }
  } else {
    h.Del("Content-Length");
  }
  std::string out;
  out.reserve(256);
  out += fmt::format("HTTP/1.1 {} {}\r\n", status, StatusText(status));
  if (!h.Has("Date")) {
    out += "Date: ";
    out += httpDate();
    out += "\r\n";
  }
  for (const auto& [k, v] : h.Fields()) {
    out += k;
    out += ": ";
    // A value never carries a line break onto the wire.
    for (const char c : v) out.push_back(c == '\r' || c == '\n' ? ' ' : c);
    out += "\r\n";
  }
  if (close) out += "Connection: close\r\n";
  out += "\r\n";
  return out;
}

std::string simpleAnswer(int status, std::string_view text) {
  return fmt::format("HTTP/1.1 {} {}\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\n{}", status,
                     StatusText(status), text);
}

// Splits the request target into path and query; returns false when it is not usable.
bool parseTarget(std::string_view target, Request& r) {
  if (target.starts_with("http://") || target.starts_with("https://")) {
    const auto scheme_end = target.find("://") + 3;
    const auto slash = target.find_first_of("/?", scheme_end);
    target = slash == std::string_view::npos ? std::string_view("/") : target.substr(slash);
    if (target.starts_with('?')) return false;
  }
  if (!target.starts_with('/')) return false;
  const auto q = target.find('?');
  r.raw_path = std::string(target.substr(0, q));
  if (q != std::string_view::npos) r.raw_query = std::string(target.substr(q + 1));
  auto decoded = url::PathUnescape(r.raw_path);
  if (!decoded) return false;
  r.path = std::move(*decoded);
  return true;
}

using Parser = bhttp::request_parser<bhttp::string_body>;

// Returns true when the framing of a request's body cannot be trusted: a "Transfer-Encoding"
// other than exactly one "chunked", or any on HTTP/1.0. Such a request is refused whole, so
// that no byte of it can be taken for the start of the next request.
bool badTransferEncoding(const Parser::value_type& msg) {
  const auto [first, last] = msg.equal_range(bhttp::field::transfer_encoding);
  if (first == last) return false;
  if (std::next(first) != last || msg.version() < 11) return true;
  return !beast::iequals(first->value(), "chunked");
}

// Records an exception that escaped the code serving a connection.
void logFailure(std::string_view msg, std::exception_ptr e) noexcept {
  try {
    log::Error(msg, {{"err", ExceptionText(e)}});
  } catch (...) {}
}

// Runs an event loop until it is stopped; an exception thrown by one of its handlers is
// recorded and the loop goes on with the others.
void runLoop(asio::io_context& ctx) {
  for (;;) {
    try {
      ctx.run();
      return;
    } catch (...) {
      logFailure("event loop handler failed", std::current_exception());
    }
  }
}

// One accepted connection: the stream and the bytes read ahead of the parser.
struct Conn {
  explicit Conn(tcp::socket s) : stream(std::move(s)) {
    boost::system::error_code ec;
    const auto peer = stream.socket().remote_endpoint(ec);
    if (!ec) {
      const auto address = peer.address();
      // An IPv4 peer on a dual-stack socket shows as ::ffff:a.b.c.d; it is written as IPv4.
      remote = address.is_v6() && address.to_v6().is_v4_mapped()
                   ? asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6()).to_string()
                   : address.to_string();
    }
  }
  beast::tcp_stream stream;
  beast::flat_buffer buffer;
  std::string remote;  // the peer's address, read once at accept
};

// Returns true when a field line of a raw header goes on over a folded line (obs-fold). The
// parser joins such lines into one value, while a proxy in front may read the continuation
// as a field of its own, so a folded header is refused whatever its field.
bool hasObsFold(std::string_view raw) {
  for (std::size_t pos = raw.find('\n'); pos != std::string_view::npos && pos + 1 < raw.size();
       pos = raw.find('\n', pos + 1)) {
    if (raw[pos + 1] == ' ' || raw[pos + 1] == '\t') return true;
  }
  return false;
}

enum class ReadStatus { done, failed, too_large };

constexpr std::size_t kReadChunk = 64 * 1024;

// Feeds the parser from the connection until the header (header_only) or the whole message
// is in. The parsing runs here, in the session, rather than inside a composed read: Beast
// throws std::length_error for a field longer than it can store, and only here can that be
// caught and answered.
// With header_only, folded reports a header with a folded field line.
asio::awaitable<ReadStatus> feedParser(Conn& c, Parser& p, bool header_only, bool& folded,
                                       boost::system::error_code& ec) {
  auto token = asio::redirect_error(asio::use_awaitable, ec);
  for (;;) {
    if (header_only ? p.is_header_done() : p.is_done()) co_return ReadStatus::done;
    bool need_more = c.buffer.size() == 0;
    if (!need_more) {
      std::size_t used = 0;
      try {
        used = p.put(c.buffer.data(), ec);
      } catch (const std::length_error&) {
        co_return ReadStatus::too_large;
      } catch (...) {
        ec = bhttp::error::bad_value;
        co_return ReadStatus::failed;
      }
      if (header_only && !ec && p.is_header_done()) {
        folded = hasObsFold(
            std::string_view(static_cast<const char*>(c.buffer.data().data()), std::min(used, c.buffer.size())));
      }
      c.buffer.consume(used);
      if (ec == bhttp::error::need_more) {
        ec = {};
        need_more = true;
      } else if (ec) {
        co_return ReadStatus::failed;
      } else if (used == 0) {
        need_more = true;
      }
    }
    if (!need_more) continue;
    const std::size_t n = co_await c.stream.async_read_some(c.buffer.prepare(kReadChunk), token);
    c.buffer.commit(n);
    if (ec == asio::error::eof) {
      if (!p.got_some()) {
        ec = bhttp::error::end_of_stream;
        co_return ReadStatus::failed;
      }
      ec = {};
      p.put_eof(ec);
      if (ec) co_return ReadStatus::failed;
      continue;
    }
    if (ec) co_return ReadStatus::failed;
  }
}

// What reading one request off a connection gave: a request to serve, a refusal to send
// before closing, or nothing (the peer went away, or a timeout) and the connection closes.
struct Incoming {
  // Counts the request as in flight from its first byte until this is destroyed, after
  // its answer went out.
  struct Done {
    void operator()(std::atomic<std::size_t>* n) const { n->fetch_sub(1, std::memory_order_acq_rel); }
  };
  using Busy = std::unique_ptr<std::atomic<std::size_t>, Done>;
  Busy active;
  enum class Kind { request, refused, gone } kind = Kind::gone;
  int refusal = 0;  // the status of a refusal: 400, 413 or 431
  Request req;
  bool keep_alive = false;
  unsigned version = 11;
};

Incoming refused(int status, Incoming::Busy active) {
  Incoming in;
  in.active = std::move(active);
  in.kind = Incoming::Kind::refused;
  in.refusal = status;
  return in;
}

// The plain-text body of a refusal.
std::string_view refusalText(int status) {
  switch (status) {
    case 413: return "413 Request Entity Too Large";
    case 431: return "431 Request Header Fields Too Large";
    default: return "400 Bad Request";
  }
}

// Returns the path part of a request target, for log records.
std::string_view targetPath(std::string_view target) { return target.substr(0, target.find('?')); }

}  // namespace

std::size_t DefaultMaxConnections(std::size_t descriptor_limit) {
  if (descriptor_limit >= 2 * kDescriptorReserve) return descriptor_limit - kDescriptorReserve;
  return std::max<std::size_t>(1, descriptor_limit / 2);
}

struct Server::Impl {
  explicit Impl(ServerOptions o) : opt(std::move(o)), budget(opt.max_queued_bytes) {}

  ServerOptions opt;
  SendBudget budget;  // outlives the sessions, whose registrations it counts
  std::size_t max_connections = 1;
  std::atomic<std::size_t> open_connections{0};
  // Requests between their first byte and the end of their answer; a drain waits for them.
  std::atomic<std::size_t> active{0};
  std::atomic<bool> draining{false};
  std::vector<std::unique_ptr<asio::io_context>> workers;
  asio::io_context accept_ctx{1};
  asio::steady_timer accept_pause{accept_ctx};  // runs on accept_ctx only
  std::unique_ptr<WorkerPool> handler_pool;
  std::unique_ptr<tcp::acceptor> acceptor;
  std::atomic<size_t> next_worker{0};
  int port = 0;

  asio::awaitable<void> session(std::shared_ptr<Conn> conn);
  // Serves requests off one connection until it closes: each is read, dispatched to the
  // handler and answered, in turn.
  asio::awaitable<void> serve(std::shared_ptr<Conn> conn);
  // Reads the next request (after an idle wait unless it is the connection's first),
  // header checks included; a request over a limit or malformed comes back refused.
  asio::awaitable<Incoming> readRequest(Conn& c, bool first);
  // Runs the handler for req into res, on the handler pool unless it runs inline, under
  // the request's deadline; cancels the request's context once it returned. Returns true
  // when the handler threw (res then holds the 500 that replaces its answer).
  asio::awaitable<bool> dispatch(Request& req, BufferedResponse& res);
  // Sends the answer in res; returns true when the connection may carry another request.
  asio::awaitable<bool> writeAnswer(const std::shared_ptr<Conn>& conn, const Incoming& in, BufferedResponse& res,
                                    bool failed);
  // Writes head and body in scatter writes, counting what the client leaves unread
  // against the send budget.
  asio::awaitable<void> sendAll(const std::shared_ptr<Conn>& conn, std::string_view head, std::string_view body,
                                std::size_t owned_body, const void* owner, boost::system::error_code& ec);
  asio::awaitable<void> writeSimple(Conn& c, int status, std::string_view text);
  asio::awaitable<void> acceptLoop();
  void runHandler(BufferedResponse& res, Request& req, bool& failed) noexcept;
  void connectionClosed();
};

void Server::Impl::runHandler(BufferedResponse& res, Request& req, bool& failed) noexcept {
  DeadlineScope scope(req.ctx);
  std::string what;
  try {
    opt.handler(res, req);
    return;
  } catch (...) {
    what = ExceptionText(std::current_exception());
  }
  // The answer is still in memory, so nothing of it has gone out: it is replaced whole.
  failed = true;
  try {
    log::Error("handler failed", {{"path", targetPath(req.target)}, {"err", what}});
    res.Reset();
    Error(res, "500 Internal Server Error", 500);
  } catch (...) {}
}

asio::awaitable<void> Server::Impl::writeSimple(Conn& c, int status, std::string_view text) {
  boost::system::error_code ec;
  const std::string answer = simpleAnswer(status, text);
  c.stream.expires_after(opt.write_timeout);
  co_await asio::async_write(c.stream, asio::buffer(answer), asio::redirect_error(asio::use_awaitable, ec));
}

asio::awaitable<void> Server::Impl::sendAll(const std::shared_ptr<Conn>& conn, std::string_view head,
                                            std::string_view body, std::size_t owned_body, const void* owner,
                                            boost::system::error_code& ec) {
  auto token = asio::redirect_error(asio::use_awaitable, ec);
  const std::array<asio::const_buffer, 2> bufs{asio::buffer(head), asio::buffer(body)};
  beast::buffers_suffix<std::array<asio::const_buffer, 2>> rest(bufs);
  const std::size_t total = head.size() + body.size();
  std::size_t sent = 0;
  // Registered with the budget only once the kernel leaves bytes over: most answers go
  // out in the first write and never take the budget's lock.
  std::unique_ptr<SendBudget::Registration> registration;
  conn->stream.expires_after(opt.write_timeout);
  while (sent < total) {
    const std::size_t n = co_await conn->stream.async_write_some(rest, token);
    if (ec) break;
    sent += n;
    rest.consume(n);
    if (sent == total) break;
    if (!registration) {
      auto close = [weak = std::weak_ptr<Conn>(conn)] {
        if (auto c = weak.lock()) asio::post(c->stream.get_executor(), [c] { c->stream.close(); });
      };
      registration = budget.Hold(head.size() + owned_body, owner, owner != nullptr ? body.size() : 0, std::move(close));
    }
    registration->Sent(sent);
  }
}

asio::awaitable<void> Server::Impl::session(std::shared_ptr<Conn> conn) {
  try {
    co_await serve(conn);
  } catch (...) {
    logFailure("connection failed", std::current_exception());
  }
  boost::system::error_code ec;
  conn->stream.socket().shutdown(tcp::socket::shutdown_send, ec);
  conn->stream.close();
  connectionClosed();
}

void Server::Impl::connectionClosed() {
  if (open_connections.fetch_sub(1, std::memory_order_acq_rel) >= max_connections) {
    // Accepting may be paused at the cap: wake it.
    asio::post(accept_ctx, [this] { accept_pause.cancel(); });
  }
}

asio::awaitable<void> Server::Impl::serve(std::shared_ptr<Conn> conn) {
  for (bool first = true;; first = false) {
    Incoming in = co_await readRequest(*conn, first);
    if (in.kind == Incoming::Kind::refused) co_await writeSimple(*conn, in.refusal, refusalText(in.refusal));
    if (in.kind != Incoming::Kind::request) break;
    BufferedResponse res;
    const bool failed = co_await dispatch(in.req, res);
    if (!co_await writeAnswer(conn, in, res, failed)) break;
  }
}

asio::awaitable<Incoming> Server::Impl::readRequest(Conn& c, bool first) {
  boost::system::error_code ec;
  auto token = asio::redirect_error(asio::use_awaitable, ec);
  // The first request of a connection has the read timeout for all of it; a later one
  // has the idle timeout for its first byte, then the read timeout.
  c.stream.expires_after(first ? opt.read_timeout : opt.idle_timeout);
  if (c.buffer.size() == 0) {
    // Wait for the first byte: until it arrives, the connection holds no request that a
    // drain must wait for.
    const std::size_t n = co_await c.stream.async_read_some(c.buffer.prepare(4096), token);
    if (ec) co_return Incoming{};
    c.buffer.commit(n);
  }
  active.fetch_add(1, std::memory_order_acq_rel);
  Incoming::Busy busy(&active);
  if (!first) c.stream.expires_after(opt.read_timeout);
  Parser parser;
  parser.header_limit(static_cast<std::uint32_t>(opt.max_header_bytes));
  parser.body_limit(opt.max_body_bytes);
  bool folded = false;
  ReadStatus status = co_await feedParser(c, parser, true, folded, ec);
  const auto header_end = Clock::now();
  if (status == ReadStatus::done) {
    if (folded || badTransferEncoding(parser.get())) co_return refused(400, std::move(busy));
    if (parser.get()[bhttp::field::expect] == "100-continue" && !parser.is_done()) {
      co_await asio::async_write(c.stream, asio::buffer(std::string_view("HTTP/1.1 100 Continue\r\n\r\n")), token);
      if (ec) co_return Incoming{};
    }
    parser.eager(true);
    status = co_await feedParser(c, parser, false, folded, ec);
  }
  if (status == ReadStatus::too_large) co_return refused(431, std::move(busy));
  if (status == ReadStatus::failed) {
    if (ec == bhttp::error::header_limit) co_return refused(431, std::move(busy));
    if (ec == bhttp::error::body_limit) co_return refused(413, std::move(busy));
    if (ec != bhttp::error::end_of_stream && ec != beast::error::timeout && ec != asio::error::eof &&
        ec != asio::error::connection_reset && ec != bhttp::error::partial_message &&
        ec != asio::error::operation_aborted) {
      co_return refused(400, std::move(busy));
    }
    co_return Incoming{};
  }

  auto& msg = parser.get();
  Incoming in;
  in.active = std::move(busy);
  in.kind = Incoming::Kind::request;
  in.keep_alive = msg.keep_alive();
  in.version = msg.version();
  Request& req = in.req;
  req.method = std::string(msg.method_string());
  req.target = std::string(msg.target());
  bool ok = parseTarget(req.target, req);
  if (req.target == "*" && req.method == "OPTIONS") ok = true;
  for (const auto& field : msg) req.header.Add(field.name_string(), field.value());
  if (msg.version() >= 11 && !req.header.Has("Host")) ok = false;
  if (!ok) co_return refused(400, std::move(in.active));
  req.body = std::move(msg.body());
  req.remote_addr = c.remote;
  req.ctx = Context::Background().WithDeadline(header_end + opt.request_timeout);
  co_return in;
}

asio::awaitable<bool> Server::Impl::dispatch(Request& req, BufferedResponse& res) {
  bool failed = false;
  if (req.target == "*") {
    res.Headers().Set("Content-Length", "0");
  } else if (opt.runs_inline && opt.runs_inline(req)) {
    runHandler(res, req, failed);
  } else {
    // Runs the handler on the handler pool; the session resumes on its event loop.
    co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(
        [this, &res, &req, &failed](auto resume) {
          handler_pool->Submit([this, &res, &req, &failed, resume = std::move(resume)]() mutable {
            runHandler(res, req, failed);
            auto loop = asio::get_associated_executor(resume);
            asio::post(loop, std::move(resume));
          });
        },
        asio::use_awaitable);
  }
  // The request is over for whatever the handler left running.
  req.ctx.Cancel();
  co_return failed;
}

asio::awaitable<bool> Server::Impl::writeAnswer(const std::shared_ptr<Conn>& conn, const Incoming& in,
                                                BufferedResponse& res, bool failed) {
  const bool head = in.req.method == "HEAD";
  const int code = res.Code();
  Header& h = res.Sent();
  // While draining, every answer ends its connection.
  const bool close =
      failed || !in.keep_alive || h.Get("Connection") == "close" || draining.load(std::memory_order_acquire);
  h.Del("Connection");
  if (in.version < 11 && !close) h.Set("Connection", "keep-alive");
  const std::string head_text = serializeHead(code, h, res.Body(), head, close);
  const std::string_view body = head || !bodyAllowed(code) ? std::string_view() : res.Body();
  boost::system::error_code ec;
  co_await sendAll(conn, head_text, body, res.OwnedBytes(), res.SharedOwner(), ec);
  co_return !ec && !close;
}

asio::awaitable<void> Server::Impl::acceptLoop() {
  while (!draining.load(std::memory_order_acquire)) {
    try {
      boost::system::error_code ec;
      while (open_connections.load(std::memory_order_acquire) >= max_connections &&
             !draining.load(std::memory_order_acquire)) {
        // At the cap: wait for a connection to close (it cancels the pause) or a while.
        accept_pause.expires_after(std::chrono::milliseconds(100));
        co_await accept_pause.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      }
      auto& worker = *workers[next_worker.fetch_add(1, std::memory_order_relaxed) % workers.size()];
      tcp::socket socket = co_await acceptor->async_accept(worker, asio::redirect_error(asio::use_awaitable, ec));
      if (draining.load(std::memory_order_acquire)) co_return;
      if (ec) {
        if (ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space) {
          accept_pause.expires_after(std::chrono::milliseconds(20));
          co_await accept_pause.async_wait(asio::redirect_error(asio::use_awaitable, ec));
        }
        continue;
      }
      socket.set_option(tcp::no_delay(true), ec);
      open_connections.fetch_add(1, std::memory_order_acq_rel);
      auto conn = std::make_shared<Conn>(std::move(socket));
      asio::co_spawn(worker, session(std::move(conn)), [](std::exception_ptr e) {
        if (e) logFailure("connection failed", e);
      });
    } catch (...) {
      logFailure("accept failed", std::current_exception());
    }
  }
}

Server::Server(ServerOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {}
Server::~Server() = default;

namespace {
// System error texts in lower case, as network errors are usually reported.
std::string lowerFirst(std::string s) {
  if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z') s[0] = static_cast<char>(s[0] - 'A' + 'a');
  return s;
}
}  // namespace

error Server::Listen() {
  const std::string& addr = impl_->opt.addr;
  const auto colon = addr.rfind(':');
  if (colon == std::string::npos) return Errorf("listen tcp {}: missing port in address", addr);
  std::string host = addr.substr(0, colon);
  const std::string port_text = addr.substr(colon + 1);
  int port = -1;
  auto [ptr, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
  if (ec != std::errc() || ptr != port_text.data() + port_text.size() || port < 0 || port > 65535) {
    return Errorf("listen tcp: address {}: invalid port", port_text);
  }
  if (host.starts_with('[') && host.ends_with(']')) host = host.substr(1, host.size() - 2);
  boost::system::error_code err;
  tcp::endpoint endpoint;
  if (host.empty()) {
    endpoint = tcp::endpoint(tcp::v6(), static_cast<unsigned short>(port));
  } else {
    const auto address = asio::ip::make_address(host, err);
    if (err) return Errorf("listen tcp {}: lookup {}: no such host", addr, host);
    endpoint = tcp::endpoint(address, static_cast<unsigned short>(port));
  }
  auto acceptor = std::make_unique<tcp::acceptor>(impl_->accept_ctx);
  acceptor->open(endpoint.protocol(), err);
  if (err && host.empty()) {
    endpoint = tcp::endpoint(tcp::v4(), static_cast<unsigned short>(port));
    err.clear();
    acceptor->open(endpoint.protocol(), err);
  }
  if (err) return Errorf("listen tcp {}: socket: {}", addr, lowerFirst(err.message()));
  if (endpoint.protocol() == tcp::v6()) acceptor->set_option(asio::ip::v6_only(false), err);
  acceptor->set_option(tcp::acceptor::reuse_address(true), err);
  acceptor->bind(endpoint, err);
  if (err) return Errorf("listen tcp {}: bind: {}", addr, lowerFirst(err.message()));
  acceptor->listen(asio::socket_base::max_listen_connections, err);
  if (err) return Errorf("listen tcp {}: listen: {}", addr, lowerFirst(err.message()));
  impl_->port = acceptor->local_endpoint(err).port();
  impl_->acceptor = std::move(acceptor);

  unsigned threads = impl_->opt.threads;
  if (threads == 0) threads = static_cast<unsigned>(UsableCores());
  for (unsigned i = 0; i < threads; ++i) impl_->workers.push_back(std::make_unique<asio::io_context>(1));
  impl_->max_connections = impl_->opt.max_connections;
  if (impl_->max_connections == 0) {
    rlimit limit{};
    std::size_t descriptors = 1024;
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0) {
      descriptors = limit.rlim_cur == RLIM_INFINITY ? std::size_t{1} << 20 : static_cast<std::size_t>(limit.rlim_cur);
    }
    impl_->max_connections = DefaultMaxConnections(descriptors);
  }
  return nullptr;
}

error Server::Serve() {
  impl_->handler_pool = std::make_unique<WorkerPool>(std::max(1u, impl_->opt.handler_threads));
  std::vector<std::thread> pool;
  for (auto& w : impl_->workers) {
    pool.emplace_back([ctx = w.get()] {
      auto guard = asio::make_work_guard(*ctx);
      runLoop(*ctx);
    });
  }
  asio::co_spawn(impl_->accept_ctx, impl_->acceptLoop(), [](std::exception_ptr e) {
    if (e) logFailure("accept loop failed", e);
  });
  runLoop(impl_->accept_ctx);
  for (auto& t : pool) t.join();
  return nullptr;
}

void Server::Shutdown() {
  impl_->accept_ctx.stop();
  for (auto& w : impl_->workers) w->stop();
}

bool Server::Drain(std::chrono::milliseconds grace) {
  const auto until = std::chrono::steady_clock::now() + grace;
  impl_->draining.store(true, std::memory_order_release);
  // Closing the listening socket ends the pending accept; new connections are refused by
  // the system from now on.
  asio::post(impl_->accept_ctx, [impl = impl_.get()] {
    boost::system::error_code ec;
    if (impl->acceptor) impl->acceptor->close(ec);
    impl->accept_pause.cancel();
  });
  bool drained = false;
  while (!(drained = impl_->active.load(std::memory_order_acquire) == 0) && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  Shutdown();
  return drained;
}

std::size_t Server::RequestsInFlight() const { return impl_->active.load(std::memory_order_acquire); }

const std::string& Server::Addr() const { return impl_->opt.addr; }
int Server::Port() const { return impl_->port; }
std::size_t Server::OpenConnections() const { return impl_->open_connections.load(std::memory_order_acquire); }
std::size_t Server::MaxConnections() const { return impl_->max_connections; }
std::size_t Server::QueuedBytes() const { return impl_->budget.Held(); }
std::size_t Server::SlowClientsClosed() const { return impl_->budget.Closed(); }

error Server::ListenAndServe() {
  if (error err = Listen()) return err;
  return Serve();
}

}  // namespace davsite::platform::http
