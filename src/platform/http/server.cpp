/*
 * Serves HTTP/1.x with coroutines: one context accepts connections and deals them out in turn to
 * worker contexts, each run by one thread, where a session reads and answers requests one after
 * another. A handler fills an in-memory recorder, on the handler pool or directly on the worker
 * thread, and the session then sends the finished answer. Listen must succeed before Serve,
 * because the accept loop uses the acceptor it leaves in Impl.
 */
#include "platform/http/server.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <ctime>
#include <thread>
#include <vector>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <fmt/core.h>

#include "platform/http/recorder.h"
#include "platform/http/sniff.h"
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
  // Thread-local storage lets threads reuse their text without a lock; the returned reference is
  // good until the same thread calls again.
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
std::string serializeHead(int status, Header& h, const std::string& body, bool head, bool close) {
  if (bodyAllowed(status)) {
    if (!h.Has("Content-Type") && !body.empty()) h.Set("Content-Type", DetectContentType(body));
    // A HEAD answer with no recorded body gets no length, since 0 would claim that the matching
    // GET is empty. With 120 recorded bytes it announces 120, although session sends none of them.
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
  // session has already removed a Connection field set by the handler, so the two cannot
  // contradict each other.
  if (close) out += "Connection: close\r\n";
  out += "\r\n";
  return out;
}

// Builds a whole answer for requests refused before a handler runs. It carries no Content-Length,
// so the end of the connection marks the end of the body, and the caller must close after sending
// it.
std::string simpleAnswer(int status, std::string_view text) {
  return fmt::format("HTTP/1.1 {} {}\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\n{}",
                     status, StatusText(status), text);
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
  // Decoding comes after the split at '?', so an encoded "%3F" stays in the path instead of
  // starting a query.
  auto decoded = url::PathUnescape(r.raw_path);
  if (!decoded) return false;
  r.path = std::move(*decoded);
  return true;
}

}  // namespace

struct Server::Impl {
  ServerOptions opt;
  std::vector<std::unique_ptr<asio::io_context>> workers;
  asio::io_context accept_ctx{1};
  std::unique_ptr<WorkerPool> handler_pool;
  std::unique_ptr<tcp::acceptor> acceptor;
  std::atomic<size_t> next_worker{0};

  asio::awaitable<void> session(tcp::socket socket);
  asio::awaitable<void> acceptLoop();
};

asio::awaitable<void> Server::Impl::session(tcp::socket socket) {
  beast::tcp_stream stream(std::move(socket));
  beast::flat_buffer buffer;
  boost::system::error_code ec;
  // A failed await sets ec instead of throwing, so the steps below test ec before they go on.
  auto token = asio::redirect_error(asio::use_awaitable, ec);
  bool first = true;
  for (;;) {
    // Bytes left in the buffer already belong to the next request, so there is nothing to wait
    // for. A new connection skips the idle wait too and falls under the read timeout at once.
    if (!first && buffer.size() == 0) {
      // Idle wait for the first byte of the next request.
      stream.expires_after(opt.idle_timeout);
      const std::size_t n = co_await stream.async_read_some(buffer.prepare(4096), token);
      if (ec) break;
      buffer.commit(n);
    }
    first = false;
    // This one time limit covers the header, the interim answer and the body together.
    stream.expires_after(opt.read_timeout);
    bhttp::request_parser<bhttp::string_body> parser;
    parser.header_limit(static_cast<std::uint32_t>(opt.max_header_bytes));
    parser.body_limit(opt.max_body_bytes);
    co_await bhttp::async_read_header(stream, buffer, parser, token);
    // The header is read separately so that a client waiting for permission gets it before the
    // body is read. When no body follows, the parser is already done, and both this answer and the
    // second read are skipped.
    if (!ec && parser.get()[bhttp::field::expect] == "100-continue" && !parser.is_done()) {
      co_await asio::async_write(stream, asio::buffer(std::string_view("HTTP/1.1 100 Continue\r\n\r\n")), token);
    }
    if (!ec && !parser.is_done()) co_await bhttp::async_read(stream, buffer, parser, token);
    if (ec) {
      // Too large a header gets 431 and too large a body 413. A connection that ended, timed out,
      // was reset or broke off within a message gets no answer, and other errors get 400. The
      // session ends in each case, since the start of a next request can no longer be found
      // reliably.
      std::string answer;
      if (ec == bhttp::error::header_limit) answer = simpleAnswer(431, "431 Request Header Fields Too Large");
      else if (ec == bhttp::error::body_limit) answer = simpleAnswer(413, "413 Request Entity Too Large");
      else if (ec != bhttp::error::end_of_stream && ec != beast::error::timeout && ec != asio::error::eof &&
               ec != asio::error::connection_reset && ec != bhttp::error::partial_message) {
        answer = simpleAnswer(400, "400 Bad Request");
      }
      if (!answer.empty()) {
        stream.expires_after(opt.write_timeout);
        co_await asio::async_write(stream, asio::buffer(answer), token);
      }
      break;
    }

    auto& msg = parser.get();
    Request req;
    req.method = std::string(msg.method_string());
    req.target = std::string(msg.target());
    const bool keep_alive = msg.keep_alive();
    bool ok = parseTarget(req.target, req);
    // "OPTIONS *" has no path, so parseTarget refuses it; it is let through here and answered
    // below without the handler.
    if (req.target == "*" && req.method == "OPTIONS") ok = true;
    for (const auto& field : msg) req.header.Add(field.name_string(), field.value());
    // The version is ten times the major number plus the minor one, so 11 is HTTP/1.1, which
    // requires a Host field.
    if (msg.version() >= 11 && !req.header.Has("Host")) ok = false;
    if (!ok) {
      const std::string answer = simpleAnswer(400, "400 Bad Request");
      stream.expires_after(opt.write_timeout);
      co_await asio::async_write(stream, asio::buffer(answer), token);
      break;
    }
    req.body = std::move(msg.body());
    req.ctx = Context::Background().WithCancel();

    ResponseRecorder res;
    if (req.target == "*") {
      res.Headers().Set("Content-Length", "0");
    } else if (opt.runs_inline && opt.runs_inline(req)) {
      // This holds the worker's only thread until the handler returns, and the other sessions on
      // that worker wait meanwhile.
      opt.handler(res, req);
    } else {
      // Runs the handler on the handler pool; the session resumes on its event loop.
      co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(
          [this, &res, &req](auto resume) {
            // The references stay valid because res and req live in the coroutine's frame, which
            // is suspended until resume runs.
            handler_pool->Submit([this, &res, &req, resume = std::move(resume)]() mutable {
              opt.handler(res, req);
              // The executor is fetched in a statement of its own because resume is moved from in
              // the next one.
              auto loop = asio::get_associated_executor(resume);
              asio::post(loop, std::move(resume));
            });
          },
          asio::use_awaitable);
    }
    // Work that still holds this context sees it cancelled from here on, before the answer is
    // sent.
    req.ctx.Cancel();

    const bool head = req.method == "HEAD";
    const int status = res.Code();
    Header& h = res.Sent();
    // The handler can ask for a close but cannot force the connection to stay open. Its own field
    // is dropped, and keep-alive is spelled out only for versions before 1.1, where closing is the
    // default.
    const bool close = !keep_alive || h.Get("Connection") == "close";
    h.Del("Connection");
    if (msg.version() < 11 && !close) h.Set("Connection", "keep-alive");
    const std::string head_text = serializeHead(status, h, res.body, head, close);
    // The two buffers go out in one write without copying the body; head_text and res outlive it
    // because the write is awaited.
    std::array<asio::const_buffer, 2> bufs{asio::buffer(head_text), asio::buffer(res.body)};
    if (head || !bodyAllowed(status)) bufs[1] = asio::const_buffer();
    stream.expires_after(opt.write_timeout);
    co_await asio::async_write(stream, bufs, token);
    if (ec || close) break;
  }
  stream.socket().shutdown(tcp::socket::shutdown_send, ec);
  stream.close();
}

asio::awaitable<void> Server::Impl::acceptLoop() {
  for (;;) {
    // The socket is created on the chosen worker's context, so its I/O runs there. With 4 workers,
    // counter values 0 to 5 pick workers 0, 1, 2, 3, 0 and 1; a failed accept uses up a turn as
    // well.
    auto& worker = *workers[next_worker.fetch_add(1, std::memory_order_relaxed) % workers.size()];
    boost::system::error_code ec;
    tcp::socket socket = co_await acceptor->async_accept(worker, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) {
      if (ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space) {
        // While descriptors or buffers are exhausted, another accept would fail at once, so a
        // short pause keeps the loop from spinning.
        asio::steady_timer t(accept_ctx, std::chrono::milliseconds(5));
        co_await t.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      }
      continue;
    }
    // Turns off Nagle's algorithm so that small writes are not held back; a failure here is
    // ignored.
    socket.set_option(tcp::no_delay(true), ec);
    asio::co_spawn(worker, session(std::move(socket)), asio::detached);
  }
}

Server::Server(ServerOptions options) : impl_(std::make_unique<Impl>()) { impl_->opt = std::move(options); }
Server::~Server() = default;

namespace {
// System error texts in lower case, as network errors are usually reported.
std::string lowerFirst(std::string s) {
  if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z') s[0] = static_cast<char>(s[0] - 'A' + 'a');
  return s;
}
}  // namespace

// Works on a local acceptor and stores it in Impl only after every required step succeeded, so a
// failed call leaves Impl as it was.
error Server::Listen() {
  const std::string& addr = impl_->opt.addr;
  // The last colon is the separator, so "[::1]:8080" splits into "[::1]" and "8080", and ":8080"
  // gives an empty host.
  const auto colon = addr.rfind(':');
  if (colon == std::string::npos) return Errorf("listen tcp {}: missing port in address", addr);
  std::string host = addr.substr(0, colon);
  const std::string port_text = addr.substr(colon + 1);
  int port = -1;
  auto [ptr, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
  // Parsing stops at the first character that is no digit, so the end check refuses "80x"; an
  // empty port is refused too.
  if (ec != std::errc() || ptr != port_text.data() + port_text.size() || port < 0 || port > 65535) {
    return Errorf("listen tcp: address {}: invalid port", port_text);
  }
  if (host.starts_with('[') && host.ends_with(']')) host = host.substr(1, host.size() - 2);
  boost::system::error_code err;
  tcp::endpoint endpoint;
  if (host.empty()) {
    endpoint = tcp::endpoint(tcp::v6(), static_cast<unsigned short>(port));
  } else {
    // Only numeric addresses parse here; a name such as "localhost" is not resolved and yields the
    // error below.
    const auto address = asio::ip::make_address(host, err);
    if (err) return Errorf("listen tcp {}: lookup {}: no such host", addr, host);
    endpoint = tcp::endpoint(address, static_cast<unsigned short>(port));
  }
  auto acceptor = std::make_unique<tcp::acceptor>(impl_->accept_ctx);
  acceptor->open(endpoint.protocol(), err);
  // An empty host means all interfaces, so IPv4 takes over when an IPv6 socket cannot be opened.
  // An explicit address gets no such fallback.
  if (err && host.empty()) {
    endpoint = tcp::endpoint(tcp::v4(), static_cast<unsigned short>(port));
    err.clear();
    acceptor->open(endpoint.protocol(), err);
  }
  if (err) return Errorf("listen tcp {}: socket: {}", addr, lowerFirst(err.message()));
  // Must precede bind. With this option off, an IPv6 wildcard socket accepts IPv4 connections as
  // well.
  if (endpoint.protocol() == tcp::v6()) acceptor->set_option(asio::ip::v6_only(false), err);
  acceptor->set_option(tcp::acceptor::reuse_address(true), err);
  acceptor->bind(endpoint, err);
  if (err) return Errorf("listen tcp {}: bind: {}", addr, lowerFirst(err.message()));
  acceptor->listen(asio::socket_base::max_listen_connections, err);
  if (err) return Errorf("listen tcp {}: listen: {}", addr, lowerFirst(err.message()));
  impl_->acceptor = std::move(acceptor);
  return nullptr;
}

error Server::Serve() {
  unsigned threads = impl_->opt.threads;
  if (threads == 0) {
    cpu_set_t set;
    CPU_ZERO(&set);
    unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    // The affinity mask counts the cores granted to the process: 4 of 64 gives 4 threads. The
    // hardware count serves when the mask cannot be read.
    if (sched_getaffinity(0, sizeof set, &set) == 0) cores = static_cast<unsigned>(std::max(1, CPU_COUNT(&set)));
    threads = cores;
  }
  impl_->handler_pool = std::make_unique<WorkerPool>(std::max(1u, impl_->opt.handler_threads));
  // The list is complete before any thread or the accept loop starts, and it is not empty, which
  // the modulo in acceptLoop relies on.
  for (unsigned i = 0; i < threads; ++i) impl_->workers.push_back(std::make_unique<asio::io_context>(1));
  std::vector<std::thread> pool;
  for (auto& w : impl_->workers) {
    pool.emplace_back([ctx = w.get()] {
      // Without the guard, run() would return as soon as the worker had no connection to serve.
      auto guard = asio::make_work_guard(*ctx);
      ctx->run();
    });
  }
  asio::co_spawn(impl_->accept_ctx, impl_->acceptLoop(), asio::detached);
  impl_->accept_ctx.run();
  for (auto& t : pool) t.join();
  return New("server stopped");
}

// Returns the configured text, so a port given as 0 still reads 0 after the system has picked one.
const std::string& Server::Addr() const { return impl_->opt.addr; }

error Server::ListenAndServe() {
  if (error err = Listen()) return err;
  return Serve();
}

}  // namespace davsite::platform::http
