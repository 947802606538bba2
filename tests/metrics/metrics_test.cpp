// The metrics module: counting answers by route and status class, the text exposition,
// the readiness answer and how long it is kept, and the latency buckets.
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>

#include "http/mux.h"
#include "metrics/build_info.h"
#include "metrics/health.h"
#include "metrics/http_stats.h"
#include "metrics/metrics.h"
#include "platform/stats.h"
#include "support/response_recorder.h"

namespace davsite::metrics {
namespace {

namespace http = platform::http;
using namespace std::chrono_literals;

// This is a plain substring search, so callers add the newline to a sample line; without it, a
// count of 2 would also match 20.
bool contains(const std::string& text, const std::string& line) { return text.find(line) != std::string::npos; }

// A router of routes that answer in different ways, counted by the middleware.
struct CountedSite {
  CountedSite() {
    // The "{$}" ties the pattern to the path "/" alone, which leaves the other one-segment paths
    // to the route below.
    mux.Handle("GET /{$}", [](http::ResponseWriter& w, http::Request&) { (void)w.Write("home"); });
    mux.Handle("GET /{uid}", [](http::ResponseWriter& w, http::Request& r) {
      if (r.PathValue("uid") == "missing") {
        http::NotFound(w);
      } else if (r.PathValue("uid") == "silent") {
        // Writes nothing: the server answers 200.
      } else if (r.PathValue("uid") == "shared") {
        (void)w.WriteShared({"bytes", nullptr});
      } else {
        // The exception leaves the handler before any status is written, so the middleware has to
        // count it as 5xx and pass it on. The path "/boom" ends up here.
        throw std::runtime_error("handler failed");
      }
    });
    // The pattern names no method and ends in a slash, so it takes the whole subtree. Its label in
    // the metrics is the pattern itself, "/static/".
    mux.Handle("/static/", [](http::ResponseWriter& w, http::Request&) { w.WriteHeader(304); });
    handler = Middleware(stats, mux.AsHandler());
  }
  // Runs one request; returns the status the client would see.
  int get(const std::string& path) {
    http::Request r;
    r.method = "GET";
    r.path = path;
    http::ResponseRecorder w;
    try {
      handler(w, r);
    } catch (...) {
      // An exception that gets through the middleware stands for the 500 that a client would
      // receive.
      return 500;
    }
    return w.Code();
  }
  // The handler is built from the two members above it and counts into the stats, so they are
  // declared first: they exist before it and are destroyed after it.
  HttpStats stats;
  http::ServeMux mux;
  http::Handler handler;
};

// Routes are labelled by pattern, not by path. Four requests fall under "GET /{uid}": silent and
// shared make its 2xx count 2, missing is the 4xx and boom the 5xx. The duration count of that
// route is 4 because it does not distinguish classes.
TEST(HttpStats, CountsByRoutePatternAndStatusClass) {
  CountedSite site;
  const struct {
    std::string path;
    int status;
  } requests[] = {
      {"/", 200}, {"/", 200}, {"/missing", 404}, {"/silent", 200}, {"/shared", 200}, {"/static/a", 304}, {"/boom", 500},
  };
  for (const auto& r : requests) EXPECT_EQ(site.get(r.path), r.status) << r.path;
  // Nothing matches a POST to "/": the router's own 404, with no pattern.
  http::Request post;
  post.method = "POST";
  post.path = "/";
  http::ResponseRecorder w;
  site.handler(w, post);

  const std::string text = Registry(Sources{&site.stats}).Scrape();
  for (const std::string line : {
           R"(davsite_http_requests_total{code="2xx",route="GET /{$}"} 2)",
           R"(davsite_http_requests_total{code="4xx",route="GET /{uid}"} 1)",
           R"(davsite_http_requests_total{code="2xx",route="GET /{uid}"} 2)",
           R"(davsite_http_requests_total{code="5xx",route="GET /{uid}"} 1)",
           R"(davsite_http_requests_total{code="3xx",route="/static/"} 1)",
           R"(davsite_http_requests_total{code="4xx",route="unmatched"} 1)",
           R"(davsite_http_request_duration_seconds_count{route="GET /{uid}"} 4)",
           R"(davsite_http_request_duration_seconds_bucket{route="GET /{$}",le="+Inf"} 2)",
           "davsite_http_requests_in_flight 0",
       }) {
    EXPECT_TRUE(contains(text, line + "\n")) << line << "\n" << text;
  }
  // A class with no answers is left out rather than written as 0.
  EXPECT_FALSE(contains(text, R"(code="1xx")")) << text;
}

// The start value -1 tells a handler that never ran from one that read a gauge of 0. The gauge
// must be 1 inside the call and back at 0 after it.
TEST(HttpStats, InFlightWhileTheHandlerRuns) {
  HttpStats stats;
  std::int64_t seen = -1;
  auto handler = Middleware(stats, [&](http::ResponseWriter&, http::Request&) { seen = stats.in_flight.Value(); });
  http::Request r;
  http::ResponseRecorder w;
  handler(w, r);
  EXPECT_EQ(seen, 1);
  EXPECT_EQ(stats.in_flight.Value(), 0);
}

// Default Sources hold no parts, and the registry must then leave out their families altogether,
// while the build info is written in any case.
TEST(Registry, BuildInfoAndAbsentParts) {
  const std::string text = Registry(Sources{}).Scrape();
  EXPECT_TRUE(contains(text, "# TYPE davsite_build_info gauge\n")) << text;
  EXPECT_TRUE(contains(text, "davsite_build_info{commit=\"" + std::string(Commit()) + "\",version=\"" +
                                 std::string(Version()) + "\"} 1\n"))
      << text;
  // Without the parts, none of their families is written.
  for (const char* absent : {"davsite_http_", "davsite_cache_", "davsite_webdav_", "davsite_valkey_", "davsite_image_",
                             "davsite_refresh_"}) {
    EXPECT_FALSE(contains(text, absent)) << absent;
  }
  EXPECT_FALSE(Version().empty());
  EXPECT_FALSE(Commit().empty());
}

TEST(LatencyHistogram, BucketsAreUpperBoundsAndCumulativeWhenWritten) {
  HttpStats stats;
  // On a bound, in the bucket of that bound; above the last, only in +Inf.
  for (const std::chrono::milliseconds d : {1ms, 1ms, 3ms, 11000ms}) stats.Observe("GET /x", 200, 0, d);
  const std::string text = Registry(Sources{&stats}).Scrape();
  const struct {
    const char* le;
    int count;
  } buckets[] = {{"0.001", 2}, {"0.0025", 2}, {"0.005", 3}, {"10", 3}, {"+Inf", 4}};
  for (const auto& b : buckets) {
    const std::string line = std::string(R"(davsite_http_request_duration_seconds_bucket{route="GET /x",le=")") + b.le +
                             "\"} " + std::to_string(b.count) + "\n";
    EXPECT_TRUE(contains(text, line)) << line << text;
  }
  EXPECT_TRUE(contains(text, R"(davsite_http_request_duration_seconds_sum{route="GET /x"} 11.005)")) << text;
}

// One server down still gives 200, with "degraded" in the text; only the loss of both gives 503.
// The text names each server's own error, so the status alone does not tell which one failed.
TEST(Health, ReadinessFromTheProbes) {
  const platform::error down = platform::New("connection refused");
  const struct {
    platform::error webdav, valkey;
    int status;
    std::string text;
  } cases[] = {
      {nullptr, nullptr, 200, "ready\nwebdav: ok\nvalkey: ok\n"},
      {nullptr, down, 200, "degraded\nwebdav: ok\nvalkey: connection refused\n"},
      {down, nullptr, 200, "degraded\nwebdav: connection refused\nvalkey: ok\n"},
      {down, down, 503, "unavailable\nwebdav: connection refused\nvalkey: connection refused\n"},
  };
  // A probe that fails with err, or answers when err is nullptr.
  auto probe = [](const platform::error& err) {
    // The error is captured by value, so the probe owns its copy and does not depend on the
    // reference passed in.
    return [err](std::chrono::milliseconds) -> platform::Status {
      if (err) return platform::Fail(err);
      return platform::Ok();
    };
  };
  for (const auto& c : cases) {
    // Each case gets its own Health, since an outcome kept from the case before could otherwise
    // answer for this one.
    Health health(probe(c.webdav), probe(c.valkey));
    const Readiness r = health.Ready();
    EXPECT_EQ(r.status, c.status) << c.text;
    EXPECT_EQ(r.text, c.text);
  }
}

// The keep time is 0 ms, so an ordinary second call would probe again. The count staying at 2, one
// probe of each server from the first call, shows that the stopping answer comes without probing.
TEST(Health, StoppingIsUnavailableWithoutAProbe) {
  int probes = 0;
  auto probe = [&](std::chrono::milliseconds) -> platform::Status {
    ++probes;
    return platform::Ok();
  };
  Health health(probe, probe, 1s, 0ms);
  EXPECT_EQ(health.Ready().status, 200);
  health.Stopping();
  const Readiness r = health.Ready();
  EXPECT_EQ(r.status, 503);
  EXPECT_EQ(r.text, "stopping\n");
  EXPECT_EQ(probes, 2);
}

TEST(Health, ProbesAreBoundedAndTheirOutcomeKept) {
  std::atomic<int> probes{0};
  std::chrono::milliseconds asked{0};
  auto probe = [&](std::chrono::milliseconds timeout) -> platform::Status {
    ++probes;
    asked = timeout;
    return platform::Ok();
  };
  // With an hour's keep time, the first of the five calls probes both servers and the other four
  // reuse the outcome.
  Health kept(probe, probe, 1s, 1h);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(kept.Ready().status, 200);
  EXPECT_EQ(probes.load(), 2) << "one probe of each server for five answers";
  // The probe receives the timeout given to the constructor, here one second.
  EXPECT_EQ(asked, 1s);

  // Both Health objects share the probe and its counter, so it goes back to zero first. With
  // nothing kept, three calls to two servers make 6 probes.
  probes = 0;
  Health fresh(probe, probe, 1s, 0ms);
  for (int i = 0; i < 3; ++i) fresh.Ready();
  EXPECT_EQ(probes.load(), 6);
}

}  // namespace
}  // namespace davsite::metrics
