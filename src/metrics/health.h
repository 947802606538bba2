// Health: the answers of /healthz and /readyz on the metrics listener.
//
// Liveness is the process answering at all. Readiness asks the two servers the site needs,
// each bounded by `timeout` (one second): with both, 200 "ready"; with one of them, 200
// "degraded" (without Valkey the site serves uncached and slower; without WebDAV it serves
// what Valkey holds, and a load balancer should not drop every instance at once for an
// outage they all share); with neither, no page can be answered: 503 "unavailable". The outcome is kept for
// `keep` (two seconds), so a scraper polling readiness cannot turn into load on WebDAV;
// callers that arrive while a probe runs wait for it and share its outcome. Once the
// process is stopping, readiness is 503 "stopping" without a probe, so that a load
// balancer sends new visitors elsewhere while the requests in flight finish.
//
// Thread-safety: Ready may be called from many threads at once.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "platform/errors.h"

namespace davsite::metrics {

// A probe asks one server whether it answers within timeout; nullptr when it did.
using Probe = std::function<platform::error(std::chrono::milliseconds timeout)>;

struct Readiness {
  int status = 200;  // 200 or 503
  // "ready", "degraded" or "unavailable" on its own first line, then one line per server
  // ("webdav: ok", "valkey: <why not>").
  std::string text;
};

class Health {
 public:
  Health(Probe webdav, Probe valkey, std::chrono::milliseconds timeout = std::chrono::seconds(1),
         std::chrono::milliseconds keep = std::chrono::seconds(2));

  // Returns the readiness, probing when the last outcome is older than keep.
  Readiness Ready();
  // From now on, Ready answers 503 "stopping".
  void Stopping();

 private:
  const Probe webdav_;
  const Probe valkey_;
  const std::chrono::milliseconds timeout_;
  const std::chrono::milliseconds keep_;
  std::atomic<bool> stopping_{false};
  std::mutex mu_;                                    // held while probing, so that one probe runs at a time
  std::optional<Readiness> last_;                    // guarded by mu_
  std::chrono::steady_clock::time_point last_at_{};  // guarded by mu_
};

}  // namespace davsite::metrics
