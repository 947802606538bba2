/*
 * Counts the answers of an HTTP handler by wrapping it. Middleware times the call, hands the
 * handler a CountingWriter in place of the real writer, and then passes the request's pattern,
 * status, bytes and duration to Observe, which adds them to that pattern's Route. Routes are
 * created on first use and stay in the map, so Each can walk them while requests are being
 * counted.
 */
#include "metrics/http_stats.h"

#include <chrono>
#include <mutex>

namespace davsite::metrics {

namespace http = platform::http;

void CountingWriter::WriteHeader(int status) {
  if (status_ == 0) status_ = status;
  w_.WriteHeader(status);
}

platform::error CountingWriter::Write(std::string_view data) {
  if (status_ == 0) status_ = 200;
  bytes_ += data.size();
  return w_.Write(data);
}

platform::error CountingWriter::WriteShared(http::SharedBody body) {
  if (status_ == 0) status_ = 200;
  // Sized before the move below, which may leave body empty.
  bytes_ += body.bytes.size();
  return w_.WriteShared(std::move(body));
}

// The reference is used after the lock is released. It stays good because each Route sits behind
// its own unique_ptr and no entry is ever erased.
HttpStats::Route& HttpStats::route(std::string_view pattern) {
  {
    std::shared_lock lock(mu_);
    if (auto it = routes_.find(pattern); it != routes_.end()) return *it->second;
  }
  std::unique_lock lock(mu_);
  auto& slot = routes_[std::string(pattern)];
  // Another thread may have added the pattern between the two locks; its Route and counts must be
  // kept.
  if (!slot) slot = std::make_unique<Route>();
  return *slot;
}

void HttpStats::Observe(std::string_view pattern, int status, std::uint64_t bytes, std::chrono::nanoseconds took) {
  Route& r = route(pattern.empty() ? std::string_view("unmatched") : pattern);
  const int cls = status / 100;
  // 204 gives class 2 and so index 1; a status outside 100 to 599 lands in index 4.
  r.by_class[static_cast<std::size_t>(cls >= 1 && cls <= 5 ? cls - 1 : 4)].Add();
  r.latency.Observe(took);
  if (bytes != 0) r.bytes.Add(bytes);
}

void HttpStats::Each(const std::function<void(const std::string&, const Route&)>& fn) const {
  std::shared_lock lock(mu_);
  for (const auto& [pattern, r] : routes_) fn(pattern, *r);
}

http::Handler Middleware(HttpStats& stats, http::Handler next) {
  return [&stats, next = std::move(next)](http::ResponseWriter& w, http::Request& r) {
    const auto start = std::chrono::steady_clock::now();
    stats.in_flight.Add();
    CountingWriter counted(w);
    // The count stays right when the handler throws (the server answers 500 then).
    struct Leave {
      HttpStats& stats;
      ~Leave() { stats.in_flight.Sub(); }
    } leave{stats};
    try {
      next(counted, r);
    } catch (...) {
      // The pattern is read only after next has run, so one set by a router inside next is seen.
      stats.Observe(r.pattern, 500, counted.Bytes(), std::chrono::steady_clock::now() - start);
      throw;
    }
    stats.Observe(r.pattern, counted.Code(), counted.Bytes(), std::chrono::steady_clock::now() - start);
  };
}

}  // namespace davsite::metrics
