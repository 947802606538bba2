/*
 * Works out readiness from two probes and remembers it for a while. Ready tests the stopping flag
 * before taking the lock, so a probe in progress doesn't delay that answer.
 */
#include "metrics/health.h"

#include <fmt/core.h>

namespace davsite::metrics {

Health::Health(Probe webdav, Probe valkey, std::chrono::milliseconds timeout, std::chrono::milliseconds keep)
    : webdav_(std::move(webdav)), valkey_(std::move(valkey)), timeout_(timeout), keep_(keep) {}

void Health::Stopping() { stopping_.store(true, std::memory_order_release); }

Readiness Health::Ready() {
  if (stopping_.load(std::memory_order_acquire)) return {503, "stopping\n"};
  std::lock_guard lock(mu_);
  const auto now = std::chrono::steady_clock::now();
  if (last_ && now - last_at_ < keep_) return *last_;
  const platform::error webdav = webdav_(timeout_);
  const platform::error valkey = valkey_(timeout_);
  Readiness r;
  // Pages can be answered while either server answers: from Valkey what it holds, from
  // WebDAV everything, more slowly.
  const char* word = "ready";
  if (webdav && valkey) {
    r.status = 503;
    word = "unavailable";
  } else if (webdav || valkey) {
    word = "degraded";
  }
  auto line = [](const platform::error& err) { return err ? platform::Text(err) : std::string("ok"); };
  r.text = fmt::format("{}\nwebdav: {}\nvalkey: {}\n", word, line(webdav), line(valkey));
  last_ = r;
  // Read again after the probes: two that run to the default one-second timeout use up the whole
  // two seconds of keep, and counting from now would make callers waiting on mu_ probe again.
  last_at_ = std::chrono::steady_clock::now();
  return r;
}

}  // namespace davsite::metrics
