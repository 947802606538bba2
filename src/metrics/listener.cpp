/*
 * Runs a small HTTP server for monitoring on a thread of its own. The constructor only wires the
 * routes and the server's options; Start opens the socket and launches the thread that stays in
 * Serve, and Stop shuts the server down and joins that thread. The answers to /metrics and /readyz
 * are worked out anew for each request, behind the method check of readOnly.
 */
#include "metrics/listener.h"

#include <string_view>

#include "metrics/health.h"
#include "metrics/metrics.h"
#include "platform/log.h"

namespace davsite::metrics {

namespace http = platform::http;

namespace {

// Answers with status and body as text of the given type that no cache keeps.
void plainText(http::ResponseWriter& w, int status, std::string_view body,
               std::string_view type = "text/plain; charset=utf-8") {
  w.Headers().Set("Content-Type", type);
  w.Headers().Set("Cache-Control", "no-store");
  w.WriteHeader(status);
  (void)w.Write(body);
}

// Runs fn for GET and HEAD; any other method is answered 405 with the methods allowed.
http::Handler readOnly(http::Handler fn) {
  return [fn = std::move(fn)](http::ResponseWriter& w, http::Request& r) {
    if (r.method != "GET" && r.method != "HEAD") {
      w.Headers().Set("Allow", "GET, HEAD");
      plainText(w, 405, "method not allowed\n");
      return;
    }
    fn(w, r);
  };
}

}  // namespace

Listener::Listener(std::string addr, const Registry& registry, Health& health) {
  mux_.Handle("/metrics", readOnly([&registry](http::ResponseWriter& w, http::Request&) {
                plainText(w, 200, registry.Scrape(), "text/plain; version=0.0.4; charset=utf-8");
              }));
  mux_.Handle("/healthz", readOnly([](http::ResponseWriter& w, http::Request&) { plainText(w, 200, "ok\n"); }));
  mux_.Handle("/readyz", readOnly([&health](http::ResponseWriter& w, http::Request&) {
                const Readiness r = health.Ready();
                plainText(w, r.status, r.text);
              }));
  http::ServerOptions options;
  options.addr = std::move(addr);
  options.handler = mux_.AsHandler();
  options.threads = 1;
  options.handler_threads = 2;
  options.max_connections = 64;
  server_ = std::make_unique<http::Server>(std::move(options));
}

// A std::thread destroyed while still joinable ends the process, so the thread is joined before
// the members go.
Listener::~Listener() { Stop(); }

platform::error Listener::Start() {
  // Done on the caller's thread, so that a failure is Start's own result and no thread has been
  // started by then.
  if (auto err = server_->Listen()) return err;
  thread_ = std::thread([this] {
    // Start has returned by the time Serve fails, so the log is where the error goes.
    if (auto err = server_->Serve()) platform::log::Error("metrics listener stopped", {{"err", err}});
  });
  return nullptr;
}

void Listener::Stop() {
  // Covers a listener that was never started, one whose Listen failed, and a second Stop, such as
  // the destructor's after an explicit one.
  if (!thread_.joinable()) return;
  // Comes before join, which waits for Serve to return.
  server_->Shutdown();
  thread_.join();
}

int Listener::Port() const { return server_->Port(); }

}  // namespace davsite::metrics
