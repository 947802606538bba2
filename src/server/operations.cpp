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
  return [webdav = store.webdav, local = store.local](std::chrono::milliseconds timeout) -> platform::error {
    if (local) return local->Check();
    if (!webdav) return platform::New("no content source");
    const platform::DeadlineScope scope(platform::Clock::now() + timeout);
    return webdav->Connect();
  };
}

// Asks Valkey for a key that is never written: any answer, nil included, is an answer.
metrics::Probe valkeyProbe(const filesystem::ContentStore& store) {
  return [client = store.valkey](std::chrono::milliseconds timeout) -> platform::error {
    if (!client) return platform::New("no client: VALKEY_ADDR is unusable; running uncached");
    const auto got = client->Get(platform::Context::Background().WithDeadline(platform::Clock::now() + timeout),
                                 "davsite:readiness-probe");
    return got ? nullptr : got.error();
  };
}

}  // namespace

platform::error Server::StartMetrics() {
  const char* addr = std::getenv("METRICS_ADDR");
  if (addr == nullptr || *addr == '\0') return nullptr;
  registry_ = std::make_unique<metrics::Registry>(metrics::Sources{&httpStats_, store_.cache.get(), store_.webdav.get(),
                                                                   store_.valkey.get(), images_.get(), answers_.get()});
  health_ = std::make_unique<metrics::Health>(sourceProbe(store_), valkeyProbe(store_));
  metrics_ = std::make_unique<metrics::Listener>(addr, *registry_, *health_);
  if (auto err = metrics_->Start()) {
    metrics_.reset();
    return err;
  }
  platform::log::Info("Metrics listener started", {{"addr", std::string(addr)}});
  return nullptr;
}

void Server::Stopping() {
  if (health_) health_->Stopping();
  if (live_) live_->Stop();
}

void Server::StopMetrics() {
  if (metrics_) metrics_->Stop();
}

}  // namespace davsite::server
