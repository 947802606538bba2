#include "metrics/http_stats.h"

#include <chrono>
#include <mutex>

namespace davsite::metrics {

namespace http = platform::http;

namespace {

// Passes everything on to the writer it wraps and remembers the status sent.
class StatusWriter final : public http::ResponseWriter {
 public:
  explicit StatusWriter(http::ResponseWriter& w) : w_(w) {}
  http::Header& Headers() override { return w_.Headers(); }
  void WriteHeader(int status) override {
    if (status_ == 0) status_ = status;
    w_.WriteHeader(status);
  }
  platform::Status Write(std::string_view data) override {
    if (status_ == 0) status_ = 200;
    return w_.Write(data);
  }
  platform::Status WriteShared(http::SharedBody body) override {
    if (status_ == 0) status_ = 200;
    return w_.WriteShared(std::move(body));
  }
  // The status sent; 200 when the handler wrote nothing.
  int Code() const { return status_ == 0 ? 200 : status_; }

 private:
  http::ResponseWriter& w_;
  int status_ = 0;
};

}  // namespace

HttpStats::Route& HttpStats::route(std::string_view pattern) {
  {
    std::shared_lock lock(mu_);
    if (auto it = routes_.find(pattern); it != routes_.end()) return *it->second;
  }
  std::unique_lock lock(mu_);
  auto& slot = routes_[std::string(pattern)];
  if (!slot) slot = std::make_unique<Route>();
  return *slot;
}

void HttpStats::Observe(std::string_view pattern, int status, std::chrono::nanoseconds took) {
  Route& r = route(pattern.empty() ? std::string_view("unmatched") : pattern);
  const int cls = status / 100;
  r.by_class[static_cast<std::size_t>(cls >= 1 && cls <= 5 ? cls - 1 : 4)].Add();
  r.latency.Observe(took);
}

void HttpStats::Each(const std::function<void(const std::string&, const Route&)>& fn) const {
  std::shared_lock lock(mu_);
  for (const auto& [pattern, r] : routes_) fn(pattern, *r);
}

http::Handler Middleware(HttpStats& stats, http::Handler next) {
  return [&stats, next = std::move(next)](http::ResponseWriter& w, http::Request& r) {
    const auto start = std::chrono::steady_clock::now();
    stats.in_flight.Add();
    StatusWriter counted(w);
    // The count stays right when the handler throws (the server answers 500 then).
    struct Leave {
      HttpStats& stats;
      ~Leave() { stats.in_flight.Sub(); }
    } leave{stats};
    try {
      next(counted, r);
    } catch (...) {
      stats.Observe(r.pattern, 500, std::chrono::steady_clock::now() - start);
      throw;
    }
    stats.Observe(r.pattern, counted.Code(), std::chrono::steady_clock::now() - start);
  };
}

}  // namespace davsite::metrics
