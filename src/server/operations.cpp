// The operator's side of the process: the metrics registry over the parts that exist, the
// readiness probes of the content store, and the metrics listener.
#include <cstdlib>

#include "internal/live_preview.h"
#include "platform/deadline.h"
#include "platform/log.h"
#include "server/server.h"

namespace davsite::server {

namespace {

// Asks the content source whether it answers within timeout: the WebDAV connection check
// (OPTIONS on the base URL), or for a local folder that it can be opened.
metrics::Probe sourceProbe(const filesystem::ContentStore& store) {
  return [webdav = store.webdav, local = store.local](std::chrono::milliseconds timeout) -> platform::Status {
    if (local) return local->Check();
    if (!webdav) return platform::Fail(platform::New("no content source"));
    const platform::DeadlineScope scope(platform::Clock::now() + timeout);
    return webdav->Connect();
  };
}

// Asks Valkey for a key that is never written: any answer, nil included, is an answer.
metrics::Probe valkeyProbe(const filesystem::ContentStore& store) {
  return [client = store.valkey](std::chrono::milliseconds timeout) -> platform::Status {
    if (!client) return platform::Fail(platform::New("no client: VALKEY_ADDR is unusable; running uncached"));
    const auto got = client->Get(platform::Context::Background().WithDeadline(platform::Clock::now() + timeout),
                                 "davsite:readiness-probe");
    if (!got) return platform::Fail(got.error());
    return platform::Ok();
  };
}

}  // namespace

platform::Status Server::StartMetrics() {
  const char* addr = std::getenv("METRICS_ADDR");
  if (addr == nullptr || *addr == '\0') return platform::Ok();
  registry_ = std::make_unique<metrics::Registry>(metrics::Sources{&httpStats_, store_.cache.get(), store_.webdav.get(),
                                                                   store_.valkey.get(), images_.get(), answers_.get()});
  health_ = std::make_unique<metrics::Health>(sourceProbe(store_), valkeyProbe(store_));
  metrics_ = std::make_unique<metrics::Listener>(addr, *registry_, *health_);
  if (auto started = metrics_->Start(); !started) {
    metrics_.reset();
    return started;
  }
  platform::log::Info("Metrics listener started", {{"addr", std::string(addr)}});
  return platform::Ok();
}

void Server::Stopping() {
  if (health_) health_->Stopping();
  if (live_) live_->Stop();
}

void Server::StopMetrics() {
  if (metrics_) metrics_->Stop();
}

}  // namespace davsite::server
