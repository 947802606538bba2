// The HTTP/1.1 server.
//
// Serves one handler on a TCP address with keep-alive. Connections are spread over one
// event loop per usable core. Handlers may block (on the content store, say), so they run
// on a separate pool of handler threads, which also bounds the requests in flight; requests
// that the `runs_inline` predicate names as quick (embedded files) are answered on the
// event loop itself, saving two thread hand-overs. Timeouts:
// reading a whole request (header and body) is bounded by the read timeout, writing the
// answer by the write timeout, waiting for the next request on a kept-alive connection by
// the idle timeout. Malformed requests are answered 400, oversized headers 431, and the
// connection is closed. Answers always carry "Date"; an answer whose handler set no
// content type and wrote a body gets a sniffed one; HEAD answers carry no body.
//
// Thread-safety: construct and call Listen/Serve from one thread; the handler is called
// from many threads at once.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "platform/errors.h"
#include "platform/http/handler.h"

namespace davsite::platform::http {

struct ServerOptions {
  std::string addr;  // "host:port"; an empty host means every interface
  Handler handler;
  std::chrono::seconds read_timeout{10};
  std::chrono::seconds write_timeout{30};
  std::chrono::seconds idle_timeout{60};
  std::size_t max_header_bytes = 1 << 20;
  std::size_t max_body_bytes = 1 << 20;
  unsigned threads = 0;          // event loops; 0: one per usable core
  unsigned handler_threads = 64;  // threads that run handlers which may block
  // Returns true for requests whose handler never blocks; nullptr: none.
  std::function<bool(const Request&)> runs_inline;
};

class Server {
 public:
  explicit Server(ServerOptions options);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Opens the listening socket. Returns an error naming the address when that fails.
  error Listen();
  // Serves until the process ends. REQUIRES: Listen() succeeded. Returns only on failure.
  error Serve();
  // Listen() then Serve().
  error ListenAndServe();
  // Returns the address as configured ("host:port", ":8080").
  const std::string& Addr() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace davsite::platform::http
