#include "metrics/listener.h"

#include "metrics/health.h"
#include "metrics/metrics.h"
#include "platform/log.h"

namespace davsite::metrics {

namespace http = platform::http;

Listener::Listener(std::string addr, const Registry& registry, Health& health) {
  mux_.Handle("GET /metrics", [&registry](http::ResponseWriter& w, http::Request&) {
    w.Headers().Set("Content-Type", "text/plain; version=0.0.4; charset=utf-8");
    w.Headers().Set("Cache-Control", "no-store");
    (void)w.Write(registry.Scrape());
  });
  mux_.Handle("GET /healthz", [](http::ResponseWriter& w, http::Request&) {
    w.Headers().Set("Content-Type", "text/plain; charset=utf-8");
    w.Headers().Set("Cache-Control", "no-store");
    (void)w.Write("ok\n");
  });
  mux_.Handle("GET /readyz", [&health](http::ResponseWriter& w, http::Request&) {
    const Readiness r = health.Ready();
    w.Headers().Set("Content-Type", "text/plain; charset=utf-8");
    w.Headers().Set("Cache-Control", "no-store");
    w.WriteHeader(r.status);
    (void)w.Write(r.text);
  });
  http::ServerOptions options;
  options.addr = std::move(addr);
  options.handler = mux_.AsHandler();
  options.threads = 1;
  options.handler_threads = 2;
  options.max_connections = 64;
  server_ = std::make_unique<http::Server>(std::move(options));
}

Listener::~Listener() { Stop(); }

platform::error Listener::Start() {
  if (auto err = server_->Listen()) return err;
  thread_ = std::thread([this] {
    if (auto err = server_->Serve()) platform::log::Error("metrics listener stopped", {{"err", err}});
  });
  return nullptr;
}

void Listener::Stop() {
  if (!thread_.joinable()) return;
  server_->Shutdown();
  thread_.join();
}

int Listener::Port() const { return server_->Port(); }

}  // namespace davsite::metrics
