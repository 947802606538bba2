#include "http/server.h"

#include <sys/resource.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <cstring>
#include <ctime>
#include <optional>
#include <thread>
#include <vector>

#include <fmt/core.h>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "http/buffered_response.h"
#include "http/framing.h"
#include "internal/deadline_queue.h"
#include "internal/request_budget.h"
#include "internal/send_budget.h"
#include "internal/sniff.h"
#include "platform/cores.h"
#include "platform/deadline.h"
#include "platform/log.h"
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

// The failure of a handler that threw; made once, so that reporting it cannot throw.
const error kHandlerThrew = New("handler threw");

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

// A connection's socket: bound to its event loop's context alone, which makes it smaller than
// one for any executor.
using Socket = asio::basic_stream_socket<tcp, asio::io_context::executor_type>;
using Timer = asio::basic_waitable_timer<Clock, asio::wait_traits<Clock>, asio::io_context::executor_type>;

// The timeouts a connection's deadline may be for, each a list of its loop's DeadlineQueue.
// At a deadline the socket is closed, but for kSoonTimeout, whose end only cancels the read.
enum Timeout : std::size_t { kReadTimeout, kWriteTimeout, kIdleTimeout, kLingerTimeout, kSoonTimeout };
static_assert(kSoonTimeout < DeadlineQueue::kLists);

// One event loop: its context, the deadlines of its connections and the one timer that waits
// for the earliest of them. The queue is declared first: connections that the context's
// handlers still own leave it when the context is destroyed.
struct Loop {
  DeadlineQueue deadlines;
  asio::io_context ctx{1};
  Timer timer{ctx.get_executor()};
  Clock::time_point armed = Clock::time_point::max();  // what the timer waits for; max: nothing
};

// One accepted connection: the socket, its place in its loop's deadlines, and the bytes read
// ahead of the framer. A connection that answered waits a moment in its coroutine for the
// next request, as a busy client sends it at once; after that moment the buffer is empty
// and released, and no coroutine runs for the connection: it waits for its socket to turn
// readable with a handler that holds nothing but a reference to it.
struct Conn : DeadlineQueue::Entry {
  Conn(Loop& l, Socket s) : loop(l), socket(std::move(s)) {
    boost::system::error_code ec;
    const auto peer = socket.remote_endpoint(ec);
    if (!ec) {
      const auto address = peer.address();
      // An IPv4 peer on a dual-stack socket shows as ::ffff:a.b.c.d; it is written as IPv4.
      remote = address.is_v6() && address.to_v6().is_v4_mapped()
                   ? asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6()).to_string()
                   : address.to_string();
    }
  }
  // Only a connection dropped with its loop at shutdown still has a deadline here.
  ~Conn() { loop.deadlines.Clear(*this); }
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;
  // Appends n bytes read ahead into a scratch array to the buffer, which takes only them.
  void keep(const char* bytes, std::size_t n) {
    auto space = buffer.prepare(n);
    std::memcpy(space.data(), bytes, n);
    buffer.commit(n);
  }
  Loop& loop;
  Socket socket;
  beast::flat_buffer buffer;
  std::string remote;  // the peer's address, read once at accept
};

// Read sizes: the head in steps of a header line, so that a connection that trickles a
// head holds little more than it sent; a body in somewhat larger steps (its bytes are
// copied into the body, so the step is held twice for a moment).
constexpr std::size_t kFirstRead = 4096;
constexpr std::size_t kHeadRead = 8 * 1024;
constexpr std::size_t kBodyRead = 16 * 1024;
// After a refusal: how long, and how many bytes, the rest of the request is read and
// dropped before the connection closes.
constexpr std::chrono::seconds kLingerTime{1};
constexpr std::size_t kLingerBytes = 256 * 1024;
// How long a connection that answered waits for its next request in its coroutine, with a
// read as for a request (no system call before the bytes come), before it leaves the
// coroutine to wait without one (which costs an epoll_ctl and a new coroutine when they come).
constexpr std::chrono::milliseconds kSoonTime{20};
// What that wait's read takes at most: room for a usual request head; the rest, if any, is
// read on the way to the framer.
constexpr std::size_t kSoonRead = 512;

// What waiting a moment for the next request gave: its first bytes, none yet, or the end.
enum class Soon { came, later, gone };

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
  int refusal = 0;  // the status of a refusal: 400, 413, 414 or 431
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

// Returns a callback that closes conn on its own loop, if it is still open: how a budget
// drops a connection.
std::function<void()> closer(const std::shared_ptr<Conn>& conn) {
  return [weak = std::weak_ptr<Conn>(conn)] {
    if (auto c = weak.lock()) {
      asio::post(c->socket.get_executor(), [c] {
        boost::system::error_code ec;
        c->socket.close(ec);
      });
    }
  };
}

// The plain-text body of a refusal.
std::string_view refusalText(int status) {
  switch (status) {
    case 413: return "413 Request Entity Too Large";
    case 414: return "414 URI Too Long";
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
  explicit Impl(ServerOptions o)
      : opt(std::move(o)), budget(opt.max_queued_bytes), requests(opt.max_pending_bytes, opt.slow_request_after) {}

  ServerOptions opt;
  // Both outlive the sessions, whose registrations they count.
  SendBudget budget;
  RequestBudget requests;
  std::size_t max_connections = 1;
  std::atomic<std::size_t> open_connections{0};
  // Requests between their first byte and the end of their answer; a drain waits for them.
  std::atomic<std::size_t> active{0};
  std::atomic<bool> draining{false};
  std::vector<std::unique_ptr<Loop>> workers;
  asio::io_context accept_ctx{1};
  asio::steady_timer accept_pause{accept_ctx};  // runs on accept_ctx only
  std::unique_ptr<WorkerPool> handler_pool;
  std::unique_ptr<tcp::acceptor> acceptor;
  std::atomic<size_t> next_worker{0};
  int port = 0;

  // Gives c the deadline `at` for timeout t, moving its loop's timer earlier when needed.
  void setDeadline(Conn& c, Timeout t, Clock::time_point at);
  // Lets the loop's timer wait for `at` when that is earlier than what it waits for.
  void arm(Loop& loop, Clock::time_point at);
  // Closes the connections whose deadline has passed and waits for the next deadline.
  void expire(Loop& loop);
  // Waits, by `until` (a deadline for timeout t), for the first bytes of the next request
  // and then serves them; closes the connection when none come. The wait holds no read
  // buffer, no request state and no coroutine.
  void awaitRequest(std::shared_ptr<Conn> conn, Timeout t, Clock::time_point until);
  // Reads what the readable socket holds and serves it; the first request must be read whole
  // by read_until.
  void onReadable(std::shared_ptr<Conn> conn, Timeout t, Clock::time_point until, Clock::time_point read_until);
  // Serves the requests whose bytes are in, in turn, and then waits for the next or closes.
  void serve(std::shared_ptr<Conn> conn, Clock::time_point read_until);
  // Serves requests while their bytes come; returns when the connection is to close
  // (nullopt), or when it was quiet for kSoonTime since an answer, with the time of that
  // answer.
  asio::awaitable<std::optional<Clock::time_point>> serveBuffered(std::shared_ptr<Conn> conn,
                                                                  Clock::time_point read_until);
  // Waits up to kSoonTime (at most until `idle_until`) for the next request's first bytes.
  asio::awaitable<Soon> awaitSoon(Conn& c, Clock::time_point idle_until);
  // Ends the connection: its deadline, its socket (the answers sent first), its count.
  void finish(Conn& c);
  // Reads, dispatches and answers one request; returns true when the connection may carry
  // another.
  asio::awaitable<bool> serveOne(const std::shared_ptr<Conn>& conn, Clock::time_point read_until);
  // Reads the next request by read_until, head checks included; a request over a limit,
  // over the request budget or malformed comes back refused.
  asio::awaitable<Incoming> readRequest(const std::shared_ptr<Conn>& conn, Clock::time_point read_until);
  // Runs the handler for req into res, on the handler pool unless it runs inline, under
  // the request's deadline; cancels the request's context once it returned. Fails when
  // the handler threw (res then holds the 500 that replaces its answer).
  asio::awaitable<Status> dispatch(Request& req, BufferedResponse& res);
  // Sends the answer in res; returns true when the connection may carry another request.
  asio::awaitable<bool> writeAnswer(const std::shared_ptr<Conn>& conn, const Incoming& in, BufferedResponse& res,
                                    bool failed);
  // Writes head and body in scatter writes, counting what the client leaves unread
  // against the send budget. Fails when the connection broke before all was sent.
  asio::awaitable<Status> sendAll(const std::shared_ptr<Conn>& conn, std::string_view head, std::string_view body,
                                  std::size_t owned_body, const void* owner);
  asio::awaitable<void> writeSimple(Conn& c, int status, std::string_view text);
  // After a refusal, reads and drops what the client still sends, for a short while:
  // closing with its bytes unread would reset the connection, and a reset can destroy the
  // refusal before the client reads it.
  asio::awaitable<void> linger(Conn& c);
  asio::awaitable<void> acceptLoop();
  // Runs the handler for req into res; fails with the exception's text when it threw.
  Status runHandler(BufferedResponse& res, Request& req) noexcept;
  void connectionClosed();

  // Holds a deadline of a connection for the lifetime of the guard.
  class TimedScope {
   public:
    TimedScope(Impl& impl, Conn& c, Timeout t, Clock::time_point at) : c_(c) { impl.setDeadline(c, t, at); }
    ~TimedScope() { c_.loop.deadlines.Clear(c_); }
    TimedScope(const TimedScope&) = delete;
    TimedScope& operator=(const TimedScope&) = delete;

   private:
    Conn& c_;
  };
};

void Server::Impl::setDeadline(Conn& c, Timeout t, Clock::time_point at) {
  c.loop.deadlines.Set(c, t, at);
  arm(c.loop, at);
}

void Server::Impl::arm(Loop& loop, Clock::time_point at) {
  if (at >= loop.armed) return;
  loop.armed = at;
  // Moving the expiry cancels the wait for the later one, whose handler then does nothing.
  loop.timer.expires_at(at);
  loop.timer.async_wait([this, &loop](boost::system::error_code ec) {
    if (ec != asio::error::operation_aborted) expire(loop);
  });
}

void Server::Impl::expire(Loop& loop) {
  loop.armed = Clock::time_point::max();
  // Closing the socket ends what the connection waits for, and its own code then ends it.
  loop.deadlines.Expire(Clock::now(), [](DeadlineQueue::Entry& e, std::size_t list) {
    boost::system::error_code ec;
    if (list == kSoonTimeout) {
      static_cast<Conn&>(e).socket.cancel(ec);
    } else {
      static_cast<Conn&>(e).socket.close(ec);
    }
  });
  arm(loop, loop.deadlines.Next());
}

Status Server::Impl::runHandler(BufferedResponse& res, Request& req) noexcept {
  DeadlineScope scope(req.ctx);
  std::string what;
  try {
    opt.handler(res, req);
    return Ok();
  } catch (...) {
    what = ExceptionText(std::current_exception());
  }
  // The answer is still in memory, so nothing of it has gone out: it is replaced whole.
  try {
    log::Error("handler failed", {{"path", targetPath(req.target)}, {"err", what}});
    res.Reset();
    Error(res, "500 Internal Server Error", 500);
  } catch (...) {}
  return Fail(kHandlerThrew);
}

asio::awaitable<void> Server::Impl::writeSimple(Conn& c, int status, std::string_view text) {
  boost::system::error_code ec;
  const std::string answer = simpleAnswer(status, text);
  TimedScope timed(*this, c, kWriteTimeout, Clock::now() + opt.write_timeout);
  co_await asio::async_write(c.socket, asio::buffer(answer), asio::redirect_error(asio::use_awaitable, ec));
}

asio::awaitable<Status> Server::Impl::sendAll(const std::shared_ptr<Conn>& conn, std::string_view head,
                                              std::string_view body, std::size_t owned_body, const void* owner) {
  boost::system::error_code ec;
  auto token = asio::redirect_error(asio::use_awaitable, ec);
  const std::array<asio::const_buffer, 2> bufs{asio::buffer(head), asio::buffer(body)};
  beast::buffers_suffix<std::array<asio::const_buffer, 2>> rest(bufs);
  const std::size_t total = head.size() + body.size();
  std::size_t sent = 0;
  // Registered with the budget only once the kernel leaves bytes over: most answers go
  // out in the first write and never take the budget's lock.
  std::unique_ptr<SendBudget::Registration> registration;
  TimedScope timed(*this, *conn, kWriteTimeout, Clock::now() + opt.write_timeout);
  while (sent < total) {
    const std::size_t n = co_await conn->socket.async_write_some(rest, token);
    if (ec) co_return Fail(New(ec.message()));
    sent += n;
    rest.consume(n);
    if (sent == total) break;
    if (!registration) {
      registration = budget.Hold(head.size() + owned_body, owner, owner != nullptr ? body.size() : 0, closer(conn));
    }
    registration->Sent(sent);
  }
  co_return Ok();
}

void Server::Impl::finish(Conn& c) {
  c.loop.deadlines.Clear(c);
  boost::system::error_code ec;
  c.socket.shutdown(tcp::socket::shutdown_send, ec);
  c.socket.close(ec);
  connectionClosed();
}

void Server::Impl::connectionClosed() {
  if (open_connections.fetch_sub(1, std::memory_order_acq_rel) >= max_connections) {
    // Accepting may be paused at the cap: wake it.
    asio::post(accept_ctx, [this] { accept_pause.cancel(); });
  }
}

void Server::Impl::awaitRequest(std::shared_ptr<Conn> conn, Timeout t, Clock::time_point until) {
  Conn& c = *conn;
  c.buffer.shrink_to_fit();
  setDeadline(c, t, until);
  c.socket.async_wait(
      Socket::wait_read, [this, conn = std::move(conn), t, until](boost::system::error_code ec) mutable {
        if (ec) return finish(*conn);
        // The first request has the read timeout for all of it, from the accept on; a later
        // one has the idle timeout for its first byte, then the read timeout.
        onReadable(std::move(conn), t, until, t == kReadTimeout ? until : Clock::now() + opt.read_timeout);
      });
}

void Server::Impl::onReadable(std::shared_ptr<Conn> conn, Timeout t, Clock::time_point until,
                              Clock::time_point read_until) {
  Conn& c = *conn;
  // The socket does not block, so this read takes what is there; room for a usual request
  // whole, on the stack, so that the buffer takes no more than what came.
  std::array<char, kFirstRead> first;
  boost::system::error_code ec;
  const std::size_t n = c.socket.read_some(asio::buffer(first), ec);
  if (ec == asio::error::would_block || ec == asio::error::try_again) return awaitRequest(std::move(conn), t, until);
  if (ec) return finish(c);
  c.keep(first.data(), n);
  serve(std::move(conn), read_until);
}

void Server::Impl::serve(std::shared_ptr<Conn> conn, Clock::time_point read_until) {
  auto& ctx = conn->loop.ctx;
  auto served = serveBuffered(conn, read_until);
  asio::co_spawn(
      ctx, std::move(served),
      [this, conn = std::move(conn)](std::exception_ptr e, std::optional<Clock::time_point> answered) mutable {
        if (e) logFailure("connection failed", e);
        if (e || !answered) return finish(*conn);
        awaitRequest(std::move(conn), kIdleTimeout, *answered + opt.idle_timeout);
      });
}

asio::awaitable<std::optional<Clock::time_point>> Server::Impl::serveBuffered(std::shared_ptr<Conn> conn,
                                                                              Clock::time_point read_until) {
  // Written without a co_return inside a loop, which g++ 12 miscompiles here.
  std::optional<Clock::time_point> quiet_since;
  bool keep = co_await serveOne(conn, read_until);
  while (keep) {
    // The next request may be here already (pipelined); else it is waited for a moment.
    if (conn->buffer.size() == 0) {
      const auto answered = Clock::now();
      const Soon next = co_await awaitSoon(*conn, answered + opt.idle_timeout);
      if (next != Soon::came) {
        if (next == Soon::later) quiet_since = answered;
        break;
      }
    }
    keep = co_await serveOne(conn, Clock::now() + opt.read_timeout);
  }
  co_return quiet_since;
}

asio::awaitable<Soon> Server::Impl::awaitSoon(Conn& c, Clock::time_point idle_until) {
  boost::system::error_code ec;
  TimedScope timed(*this, c, kSoonTimeout, std::min(Clock::now() + kSoonTime, idle_until));
  // Read into the coroutine's frame, not the buffer: the buffer then takes no more than
  // what came, and one that waits holds none.
  std::array<char, kSoonRead> first;
  const std::size_t n =
      co_await c.socket.async_read_some(asio::buffer(first), asio::redirect_error(asio::use_awaitable, ec));
  if (!ec) {
    c.keep(first.data(), n);
    co_return Soon::came;
  }
  // The moment's end cancels the read; a timeout or a budget closes the socket.
  const bool cancelled = ec == asio::error::operation_aborted && c.socket.is_open();
  co_return cancelled ? Soon::later : Soon::gone;
}

asio::awaitable<void> Server::Impl::linger(Conn& c) {
  boost::system::error_code ec;
  c.socket.shutdown(tcp::socket::shutdown_send, ec);
  c.buffer.clear();
  c.buffer.shrink_to_fit();
  std::array<char, 1024> sink;
  TimedScope timed(*this, c, kLingerTimeout, Clock::now() + kLingerTime);
  for (std::size_t dropped = 0; dropped < kLingerBytes && !ec;) {
    dropped += co_await c.socket.async_read_some(asio::buffer(sink), asio::redirect_error(asio::use_awaitable, ec));
  }
}

asio::awaitable<bool> Server::Impl::serveOne(const std::shared_ptr<Conn>& conn, Clock::time_point read_until) {
  Incoming in = co_await readRequest(conn, read_until);
  if (in.kind == Incoming::Kind::refused) {
    co_await writeSimple(*conn, in.refusal, refusalText(in.refusal));
    co_await linger(*conn);
  }
  if (in.kind != Incoming::Kind::request) co_return false;
  BufferedResponse res;
  const Status handled = co_await dispatch(in.req, res);
  co_return co_await writeAnswer(conn, in, res, !handled.has_value());
}

asio::awaitable<Incoming> Server::Impl::readRequest(const std::shared_ptr<Conn>& conn, Clock::time_point read_until) {
  Conn& c = *conn;
  boost::system::error_code ec;
  auto token = asio::redirect_error(asio::use_awaitable, ec);
  active.fetch_add(1, std::memory_order_acq_rel);
  Incoming::Busy busy(&active);
  TimedScope timed(*this, c, kReadTimeout, read_until);
  const auto started = Clock::now();
  Framer framer(opt.limits);
  // Registered with the budget only once the request has to wait for more bytes: most
  // requests arrive whole and never take the budget's lock.
  std::unique_ptr<RequestBudget::Registration> ticket;
  std::optional<Clock::time_point> header_end;
  for (;;) {
    if (c.buffer.size() > 0) {
      const auto data = c.buffer.data();
      c.buffer.consume(framer.Put(std::string_view(static_cast<const char*>(data.data()), data.size())));
    }
    const Framer::State state = framer.state();
    if (state == Framer::State::refused) co_return refused(framer.Refusal(), std::move(busy));
    if (state == Framer::State::failed) co_return Incoming{};
    if (!header_end && (state == Framer::State::head || state == Framer::State::done)) {
      header_end = Clock::now();
      if (framer.ExpectsContinue()) {
        co_await asio::async_write(c.socket, asio::buffer(std::string_view("HTTP/1.1 100 Continue\r\n\r\n")), token);
        if (ec) co_return Incoming{};
      }
    }
    if (state == Framer::State::done) break;
    if (state == Framer::State::head && c.buffer.size() > 0) continue;  // on with the body
    const auto space = c.buffer.prepare(c.buffer.size() == 0 && !framer.GotSome() ? kFirstRead
                                        : header_end                              ? kBodyRead
                                                                                  : kHeadRead);
    if (!ticket) ticket = requests.Hold(closer(conn), started);
    if (!ticket->Resize(c.buffer.capacity() + framer.BodyBytes())) {
      co_return refused(header_end ? 413 : 431, std::move(busy));
    }
    const std::size_t n = co_await c.socket.async_read_some(space, token);
    c.buffer.commit(n);
    if (ec == asio::error::eof) {
      framer.PutEof();
      if (framer.state() != Framer::State::done) co_return Incoming{};
      break;
    }
    // A timeout, a reset, or a close for the budget: nothing to answer.
    if (ec) co_return Incoming{};
  }

  Incoming in;
  in.active = std::move(busy);
  in.kind = Incoming::Kind::request;
  in.keep_alive = framer.KeepAlive();
  in.version = framer.Version();
  framer.Take(in.req);
  in.req.remote_addr = c.remote;
  in.req.ctx = Context::Background().WithDeadline(*header_end + opt.request_timeout);
  co_return in;
}

asio::awaitable<Status> Server::Impl::dispatch(Request& req, BufferedResponse& res) {
  Status handled = Ok();
  if (req.target == "*") {
    res.Headers().Set("Content-Length", "0");
  } else if (opt.runs_inline && opt.runs_inline(req)) {
    handled = runHandler(res, req);
  } else {
    // Runs the handler on the handler pool; the session resumes on its event loop.
    co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(
        [this, &res, &req, &handled](auto resume) {
          handler_pool->Submit([this, &res, &req, &handled, resume = std::move(resume)]() mutable {
            handled = runHandler(res, req);
            auto loop = asio::get_associated_executor(resume);
            asio::post(loop, std::move(resume));
          });
        },
        asio::use_awaitable);
  }
  // The request is over for whatever the handler left running.
  req.ctx.Cancel();
  co_return handled;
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
  const Status sent = co_await sendAll(conn, head_text, body, res.OwnedBytes(), res.SharedOwner());
  co_return sent.has_value() && !close;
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
      Loop& loop = *workers[next_worker.fetch_add(1, std::memory_order_relaxed) % workers.size()];
      Socket socket(loop.ctx.get_executor());
      co_await acceptor->async_accept(socket, asio::redirect_error(asio::use_awaitable, ec));
      if (draining.load(std::memory_order_acquire)) co_return;
      if (ec) {
        if (ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space) {
          accept_pause.expires_after(std::chrono::milliseconds(20));
          co_await accept_pause.async_wait(asio::redirect_error(asio::use_awaitable, ec));
        }
        continue;
      }
      socket.set_option(tcp::no_delay(true), ec);
      // The read of a readable socket's first bytes must not block.
      socket.non_blocking(true, ec);
      open_connections.fetch_add(1, std::memory_order_acq_rel);
      auto conn = std::make_shared<Conn>(loop, std::move(socket));
      asio::post(loop.ctx, [this, conn = std::move(conn)]() mutable {
        awaitRequest(std::move(conn), kReadTimeout, Clock::now() + opt.read_timeout);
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

Status Server::Listen() {
  const std::string& addr = impl_->opt.addr;
  const auto colon = addr.rfind(':');
  if (colon == std::string::npos) return Fail(Errorf("listen tcp {}: missing port in address", addr));
  std::string host = addr.substr(0, colon);
  const std::string port_text = addr.substr(colon + 1);
  int port = -1;
  auto [ptr, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
  if (ec != std::errc() || ptr != port_text.data() + port_text.size() || port < 0 || port > 65535) {
    return Fail(Errorf("listen tcp: address {}: invalid port", port_text));
  }
  if (host.starts_with('[') && host.ends_with(']')) host = host.substr(1, host.size() - 2);
  boost::system::error_code err;
  tcp::endpoint endpoint;
  if (host.empty()) {
    endpoint = tcp::endpoint(tcp::v6(), static_cast<unsigned short>(port));
  } else {
    // A literal address is taken as it stands; a name is looked up as for every other
    // address setting, and its first IPv4 address (else its first) is the one listened on.
    const auto address = asio::ip::make_address(host, err);
    if (!err) {
      endpoint = tcp::endpoint(address, static_cast<unsigned short>(port));
    } else {
      tcp::resolver resolver(impl_->accept_ctx);
      const auto found = resolver.resolve(host, port_text, asio::ip::resolver_base::passive, err);
      if (err || found.empty()) return Fail(Errorf("listen tcp {}: lookup {}: no such host", addr, host));
      endpoint = found.begin()->endpoint();
      for (const auto& entry : found) {
        if (entry.endpoint().address().is_v4()) {
          endpoint = entry.endpoint();
          break;
        }
      }
    }
  }
  auto acceptor = std::make_unique<tcp::acceptor>(impl_->accept_ctx);
  acceptor->open(endpoint.protocol(), err);
  if (err && host.empty()) {
    endpoint = tcp::endpoint(tcp::v4(), static_cast<unsigned short>(port));
    err.clear();
    acceptor->open(endpoint.protocol(), err);
  }
  if (err) return Fail(Errorf("listen tcp {}: socket: {}", addr, lowerFirst(err.message())));
  if (endpoint.protocol() == tcp::v6()) acceptor->set_option(asio::ip::v6_only(false), err);
  acceptor->set_option(tcp::acceptor::reuse_address(true), err);
  acceptor->bind(endpoint, err);
  if (err) return Fail(Errorf("listen tcp {}: bind: {}", addr, lowerFirst(err.message())));
  acceptor->listen(asio::socket_base::max_listen_connections, err);
  if (err) return Fail(Errorf("listen tcp {}: listen: {}", addr, lowerFirst(err.message())));
  impl_->port = acceptor->local_endpoint(err).port();
  impl_->acceptor = std::move(acceptor);

  unsigned threads = impl_->opt.threads;
  if (threads == 0) threads = static_cast<unsigned>(UsableCores());
  for (unsigned i = 0; i < threads; ++i) impl_->workers.push_back(std::make_unique<Loop>());
  impl_->max_connections = impl_->opt.max_connections;
  if (impl_->max_connections == 0) {
    rlimit limit{};
    std::size_t descriptors = 1024;
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0) {
      descriptors = limit.rlim_cur == RLIM_INFINITY ? std::size_t{1} << 20 : static_cast<std::size_t>(limit.rlim_cur);
    }
    impl_->max_connections = DefaultMaxConnections(descriptors);
  }
  return Ok();
}

Status Server::Serve() {
  impl_->handler_pool = std::make_unique<WorkerPool>(std::max(1u, impl_->opt.handler_threads));
  std::vector<std::thread> pool;
  for (auto& w : impl_->workers) {
    pool.emplace_back([ctx = &w->ctx] {
      auto guard = asio::make_work_guard(*ctx);
      runLoop(*ctx);
    });
  }
  asio::co_spawn(impl_->accept_ctx, impl_->acceptLoop(), [](std::exception_ptr e) {
    if (e) logFailure("accept loop failed", e);
  });
  runLoop(impl_->accept_ctx);
  for (auto& t : pool) t.join();
  return Ok();
}

void Server::Shutdown() {
  impl_->accept_ctx.stop();
  for (auto& w : impl_->workers) w->ctx.stop();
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
std::size_t Server::PendingBytes() const { return impl_->requests.Held(); }
std::size_t Server::PendingRefused() const { return impl_->requests.Refused(); }
std::size_t Server::PendingDropped() const { return impl_->requests.Dropped(); }

Status Server::ListenAndServe() {
  if (Status listening = Listen(); !listening) return listening;
  return Serve();
}

}  // namespace davsite::platform::http
