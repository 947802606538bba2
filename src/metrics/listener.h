// Listener: the operator's HTTP listener, apart from the site's port.
//
//   GET /metrics  the registry's text exposition ("text/plain; version=0.0.4")
//   GET /healthz  200 "ok" while the process serves
//   GET /readyz   the readiness of health.h: 200 "ready" or "degraded", 503 "unavailable"
//                 or "stopping"
// Other methods are answered 405 with "Allow: GET, HEAD".
//
// It runs the project's HTTP server with one event loop and two handler threads on a
// thread of its own; a probe of /readyz never holds up /metrics for long, and nothing here
// touches the site's handler threads.
//
// Thread-safety: Start and Stop from one thread; the handlers run on the listener's threads.
#pragma once

#include <memory>
#include <string>
#include <thread>

#include "http/mux.h"
#include "http/server.h"
#include "platform/errors.h"

namespace davsite::metrics {

class Health;
class Registry;

class Listener {
 public:
  // REQUIRES: registry and health outlive the listener.
  Listener(std::string addr, const Registry& registry, Health& health);
  // Stops the listener if it still runs.
  ~Listener();
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  // Opens the listening socket and serves on a thread of its own. Returns the listen
  // error (the address in use, say).
  platform::Status Start();
  // Stops serving and waits for the serving thread.
  void Stop();
  // The port the listener is bound to, once started.
  int Port() const;

 private:
  platform::http::ServeMux mux_;
  std::unique_ptr<platform::http::Server> server_;
  std::thread thread_;
};

}  // namespace davsite::metrics
