// The HTTP/1.1 server.
//
// Serves one handler on a TCP address with keep-alive. Connections are spread over one
// event loop per usable core. Handlers may block (on the content store, say), so they run
// on a separate pool of handler threads, which also bounds the requests in flight; requests
// that the `runs_inline` predicate names as quick (embedded files, kept page answers) are
// answered on the event loop itself, saving two thread hand-overs.
//
// Timeouts: reading a whole request (header and body) is bounded by the read timeout,
// writing the answer by the write timeout, waiting for the next request on a kept-alive
// connection by the idle timeout. Each request carries a deadline, `request_timeout` after
// the end of its header: its context reports it, and the handler runs inside a
// DeadlineScope of it, so the code below it bounds its waits by the time left. The context
// is cancelled as soon as the handler returns. The write timeout still bounds the writing
// of the answer on its own.
//
// Bad input never ends the process. The framing of a request is read by a Framer
// (framing.h): over a limit of the head 414 or 431, a body over its limit 413, anything
// malformed or untrustworthy 400, before the handler is called; each of these closes the
// connection. A handler that throws gets
// its answer replaced by 500 "500 Internal Server Error", one error record naming the path,
// and the connection closes. Answers always carry "Date"; an answer whose handler set no
// content type and wrote a body gets a sniffed one; HEAD answers carry no body.
//
// Memory and descriptors: a request still being read counts against `max_pending_bytes`
// (request_budget.h): past it the growing request is refused (431 in its head, 413 in its
// body) and the oldest slow ones are closed. A connection waiting for its next request holds
// no read buffer, no coroutine and no timer of its own (each event loop has one timer for
// the deadlines of all its connections). An answer is kept whole until it is sent; a body written with
// WriteShared is sent by reference, not copied per connection. Answers that clients do not
// take at once count against `max_queued_bytes` (see send_budget.h: owned bytes in full, a
// shared body once per owner, static bytes not at all); beyond it the slowest connections
// are closed. At most `max_connections` connections are open at once (default: the
// descriptor limit RLIMIT_NOFILE minus a reserve of 128 for Valkey, WebDAV and the
// process's own files, e.g. 896 for a limit of 1024); at the cap, accepting pauses until a
// connection closes.
//
// Thread-safety: construct and call Listen/Serve from one thread; Shutdown, Drain and the
// counters may be called from any thread; the handler is called from many threads at once.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "http/framing.h"
#include "http/handler.h"
#include "platform/errors.h"

namespace davsite::platform::http {

struct ServerOptions {
  std::string addr;  // "host:port"; an empty host means every interface
  Handler handler;
  std::chrono::seconds read_timeout{10};
  std::chrono::seconds write_timeout{30};
  std::chrono::seconds idle_timeout{60};
  // The deadline of a request, from the end of its header.
  std::chrono::milliseconds request_timeout{30000};
  // Sizes of a request's head (whole, per line, fields) and body.
  FrameLimits limits;
  // Bytes that requests still being read may hold together before new growth is refused
  // and the slow ones are dropped (see request_budget.h).
  std::size_t max_pending_bytes = std::size_t{64} << 20;
  // How long a request must have been reading to count as slow.
  std::chrono::milliseconds slow_request_after{1000};
  unsigned threads = 0;           // event loops; 0: one per usable core
  unsigned handler_threads = 64;  // threads that run handlers which may block
  // Open connections at most; 0: the descriptor limit minus kDescriptorReserve.
  std::size_t max_connections = 0;
  // Bytes that answers waiting for slow clients may pin before the slowest are closed.
  std::size_t max_queued_bytes = std::size_t{256} << 20;
  // Returns true for requests whose handler never blocks; nullptr: none.
  std::function<bool(const Request&)> runs_inline;
};

// Descriptors kept free for the process's other connections when the cap is derived.
inline constexpr std::size_t kDescriptorReserve = 128;

// Returns the default connection cap for a descriptor limit: the limit minus
// kDescriptorReserve, or half the limit when it is smaller than twice the reserve.
std::size_t DefaultMaxConnections(std::size_t descriptor_limit);

class Server {
 public:
  explicit Server(ServerOptions options);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Opens the listening socket. Returns an error naming the address when that fails.
  Status Listen();
  // Serves until Shutdown() or Drain(), then returns nullptr (at once when either came
  // first). REQUIRES: Listen() succeeded.
  Status Serve();
  // Listen() then Serve().
  Status ListenAndServe();
  // Stops serving: Serve returns once the event loops stop; open connections are dropped.
  // REQUIRES: Listen() succeeded.
  void Shutdown();
  // Stops gracefully: closes the listening socket, lets the requests already begun (a
  // first byte received) run to the end of their answers, which close their connections,
  // and then, or once grace has passed, stops as Shutdown() does; idle kept-alive
  // connections are dropped. Returns true when no request was still in flight. Blocks;
  // call it from a thread other than Serve's. REQUIRES: Listen() succeeded.
  bool Drain(std::chrono::milliseconds grace);
  // Returns the number of requests between their first byte and the end of their answer.
  std::size_t RequestsInFlight() const;
  // Returns the address as configured ("host:port", ":8080").
  const std::string& Addr() const;
  // Returns the port the listening socket is bound to (the chosen one for port 0).
  int Port() const;
  // Returns the number of open connections.
  std::size_t OpenConnections() const;
  // Returns the connection cap in force.
  std::size_t MaxConnections() const;
  // Returns the bytes answers waiting for slow clients pin now, as the budget counts them.
  std::size_t QueuedBytes() const;
  // Returns how many connections were closed to keep queued bytes under the cap.
  std::size_t SlowClientsClosed() const;
  // Returns the bytes requests still being read hold, as the request budget counts them.
  std::size_t PendingBytes() const;
  // Returns how many requests were refused, and how many slow ones dropped, for that budget.
  std::size_t PendingRefused() const;
  std::size_t PendingDropped() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace davsite::platform::http
