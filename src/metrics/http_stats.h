// HttpStats: what the site's requests are counted by, and the middleware that counts them.
//
// Requests are counted by the route pattern that answered them (the innermost router's
// pattern, "GET /{uid}"; "unmatched" when no route did) and by status class ("2xx"), with
// a latency histogram and the body bytes sent per pattern (latency from the middleware's
// start to the handler's return; the answer's sending is not included) and the number of
// requests in the handlers now.
// Patterns are a fixed set once the routes are built, so the label values stay few.
//
// Thread-safety: the middleware runs on many threads at once; Each may run meanwhile.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "http/handler.h"
#include "platform/stats.h"

namespace davsite::metrics {

class HttpStats {
 public:
  // The counters of one route pattern.
  struct Route {
    // Answers by status class: 1xx .. 5xx (index 0 .. 4).
    std::array<platform::Counter, 5> by_class;
    platform::LatencyHistogram latency;
    // Body bytes written, as they leave the handler chain (compressed when they were).
    platform::Counter bytes;
  };

  // Counts one answer with status and bytes of body for pattern, which took took.
  void Observe(std::string_view pattern, int status, std::uint64_t bytes, std::chrono::nanoseconds took);
  // Calls fn for each pattern seen so far, in order of pattern.
  void Each(const std::function<void(const std::string& pattern, const Route&)>& fn) const;

  platform::Gauge in_flight;

 private:
  Route& route(std::string_view pattern);

  mutable std::shared_mutex mu_;
  std::map<std::string, std::unique_ptr<Route>, std::less<>> routes_;  // guarded by mu_
};

// Passes everything on to the writer it wraps and notes the status and the body bytes sent.
class CountingWriter final : public platform::http::ResponseWriter {
 public:
  explicit CountingWriter(platform::http::ResponseWriter& w) : w_(w) {}
  platform::http::Header& Headers() override { return w_.Headers(); }
  void WriteHeader(int status) override;
  platform::Status Write(std::string_view data) override;
  platform::Status WriteShared(platform::http::SharedBody body) override;
  // The status sent; 200 when the handler wrote nothing.
  int Code() const { return status_ == 0 ? 200 : status_; }
  // The body bytes written so far.
  std::uint64_t Bytes() const { return bytes_; }

 private:
  platform::http::ResponseWriter& w_;
  int status_ = 0;
  std::uint64_t bytes_ = 0;
};

// Returns a handler that runs next and counts its answer in stats.
// REQUIRES: stats outlives the handler.
platform::http::Handler Middleware(HttpStats& stats, platform::http::Handler next);

}  // namespace davsite::metrics
