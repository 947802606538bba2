// What an operator sees and does: the metrics listener (metrics, health, readiness) apart
// from the site's port, and a stop by SIGTERM or SIGINT that answers the request in flight
// and ends with status 0.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <future>
#include <thread>

#include "site_process.h"
#include "support/http_client.h"
#include "support/process.h"
#include "support/scripted_http.h"
#include "support/servers.h"

namespace davsite::integration {
namespace {

using namespace testsupport;
using namespace std::chrono_literals;

// A WebDAV server that passes the connection check and knows no files.
ScriptedAnswer emptyDav(const HttpRequest& r) {
  if (r.method == "OPTIONS") return {ScriptedHttpServer::Response(200, "", "DAV: 1\r\n")};
  return {ScriptedHttpServer::Response(404, "not found")};
}

// The site with its metrics listener on a port of its own.
struct OpsSite {
  OpsSite(const std::string& webdav_url, const std::string& valkey_addr) {
    metrics_port = FreePort();
    site = StartSite({{"WEBDAV_URL", webdav_url},
                      {"VALKEY_ADDR", valkey_addr},
                      {"METRICS_ADDR", "127.0.0.1:" + std::to_string(metrics_port)}},
                     logs.path(), &port);
    started = WaitForPort(port, 15s) && WaitForPort(metrics_port, 15s);
  }
  std::string log() const { return ReadSettled(logs.path() / "stderr"); }
  // Waits until the log holds text; returns false when it never does.
  bool awaitLog(const std::string& text) const {
    return Eventually([&] { return ReadFile(logs.path() / "stderr").find(text) != std::string::npos; }, 10s);
  }
  TempDir logs;
  int port = 0;
  int metrics_port = 0;
  std::unique_ptr<Process> site;
  bool started = false;
};

TEST(CommandLine, VersionHelpAndUnknownArguments) {
  const std::string version = Capture({DAVSITE_BINARY, "--version"});
  EXPECT_EQ(version.rfind("davsite ", 0), 0u) << version;
  EXPECT_NE(version.find(" ("), std::string::npos) << version;  // the commit
  const std::string help = Capture({DAVSITE_BINARY, "--help"});
  const struct {
    const char* variable;
    const char* fallback;
  } settings[] = {
      {"PORT", "default 8080"},
      {"LISTEN_HOST", "default every interface"},
      {"WEBDAV_URL", "/remote.php/dav/files/test/website"},
      {"WEBDAV_USER", "default test"},
      {"TEST_PW", "default empty"},
      {"VALKEY_ADDR", "default 127.0.0.1:6379"},
      {"VALKEY_PASSWORD", "default empty"},
      {"REFRESH_PERIOD", "default 5h"},
      {"METRICS_ADDR", "default unset (off)"},
      {"IMAGE_FORMATS", "default jpeg"},
  };
  for (const auto& s : settings) {
    const auto line = help.find(std::string("\n  ") + s.variable + " ");
    ASSERT_NE(line, std::string::npos) << s.variable << "\n" << help;
    const std::string text = help.substr(line + 1, help.find('\n', line + 1) - line - 1);
    EXPECT_NE(text.find(s.fallback), std::string::npos) << text;
  }
  EXPECT_EQ(testsupport::Run({DAVSITE_BINARY, "--no-such-flag"}), 2);
  EXPECT_EQ(testsupport::Run({DAVSITE_BINARY, "--help"}), 0);
}

// A format the site cannot make stops the start, before anything is contacted.
TEST(CommandLine, AnUnknownImageFormatStopsTheStart) {
  TempDir dir;
  const auto log = dir.path() / "log";
  Process site(testsupport::Command({DAVSITE_BINARY}).Env({{"IMAGE_FORMATS", "avif,gif"}}).Out(log));
  EXPECT_EQ(site.Wait(std::chrono::seconds(20)), 2);
  EXPECT_NE(testsupport::ReadSettled(log).find("invalid setting err=\"IMAGE_FORMATS: unknown format \\\"gif\\\""),
            std::string::npos)
      << testsupport::ReadSettled(log);
}

TEST(MetricsListener, ReadinessFollowsWebDavAndValkey) {
  ScriptedHttpServer dav(emptyDav);
  RedisServer redis;
  ASSERT_TRUE(redis.Start());
  const std::string unreachable = "127.0.0.1:" + std::to_string(FreePort());
  const struct {
    std::string webdav, valkey;
    int status;
    std::string first_line;
  } cases[] = {
      {dav.url(), redis.addr(), 200, "ready"},
      {dav.url(), unreachable, 200, "degraded"},
      {"http://" + unreachable + "/dav/", redis.addr(), 503, "unavailable"},
  };
  for (const auto& c : cases) {
    OpsSite site(c.webdav, c.valkey);
    ASSERT_TRUE(site.started) << site.log();
    const Response ready = Request(site.metrics_port, "GET", "/readyz");
    EXPECT_EQ(ready.status, c.status) << c.first_line << "\n" << ready.body;
    EXPECT_EQ(ready.body.substr(0, ready.body.find('\n')), c.first_line) << ready.body;
    const Response live = Request(site.metrics_port, "GET", "/healthz");
    EXPECT_EQ(live.status, 200);
    EXPECT_EQ(live.body, "ok\n");
    // The start-up record names what the process talks to, without credentials.
    const std::string log = site.log();
    EXPECT_NE(log.find("INFO davsite starting version="), std::string::npos) << log;
    EXPECT_NE(log.find(" valkey=" + c.valkey + " "), std::string::npos) << log;
    EXPECT_NE(log.find(" listen=127.0.0.1:" + std::to_string(site.port) + " "), std::string::npos) << log;
  }
}

TEST(MetricsListener, CountsWhatTheSiteDidAndStaysOffThePublicPort) {
  ScriptedHttpServer dav(emptyDav);
  RedisServer redis;
  ASSERT_TRUE(redis.Start());
  OpsSite site(dav.url(), redis.addr());
  ASSERT_TRUE(site.started) << site.log();
  for (const char* target : {"/en/", "/en/", "/en/nothing-here", "/favicon.png"}) Request(site.port, "GET", target);

  const Response scraped = Request(site.metrics_port, "GET", "/metrics");
  ASSERT_EQ(scraped.status, 200);
  EXPECT_EQ(scraped.Header("Content-Type"), "text/plain; version=0.0.4; charset=utf-8");
  const std::string& text = scraped.body;
  const struct {
    std::string series;
    double at_least;
  } expected[] = {
      {R"(davsite_http_request_duration_seconds_count{route="GET /{$}"})", 2},
      {R"(davsite_http_request_duration_seconds_count{route="GET /{uid}"})", 1},
      {R"(davsite_http_request_duration_seconds_count{route="/favicon.png"})", 1},
      {R"(davsite_http_requests_total{code="2xx",route="/favicon.png"})", 1},
      {R"(davsite_webdav_requests_total{method="other"})", 1},  // the connection check
      {R"(davsite_webdav_requests_total{method="PROPFIND"})", 1},
      {R"(davsite_cache_misses_total{kind="readdir"})", 1},
      {R"(davsite_cache_hits_total{kind="image"})", 0},
      {"davsite_valkey_failures_total", 0},
      {"davsite_refresh_cycles_started_total", 0},
      {"davsite_http_requests_in_flight", 0},
      {R"(davsite_page_answers_total{how="made"})", 2},
      {R"(davsite_page_answers_total{how="reused"})", 0},
  };
  for (const auto& e : expected) EXPECT_GE(MetricSample(text, e.series), e.at_least) << e.series << "\n" << text;
  EXPECT_NE(text.find("davsite_build_info{commit="), std::string::npos) << text;

  // The public port knows nothing of the operator's paths.
  for (const char* target : {"/metrics", "/healthz", "/readyz"}) {
    const Response pub = Request(site.port, "GET", target);
    EXPECT_EQ(pub.body.find("davsite_build_info"), std::string::npos) << target;
    EXPECT_NE(pub.status, 200) << target;
  }
}

TEST(Credentials, TheWebDavPasswordComesFromTheCredentialsFolderUnlessSet) {
  TempDir creds;
  WriteFile(creds.path() / "webdav-password", "cred-secret\n");
  const struct {
    std::string test_pw;
    std::string authorization;
  } cases[] = {
      {"", "Basic dGVzdDpjcmVkLXNlY3JldA=="},        // test:cred-secret
      {"env-secret", "Basic dGVzdDplbnYtc2VjcmV0"},  // test:env-secret
  };
  for (const auto& c : cases) {
    ScriptedHttpServer dav(emptyDav);
    TempDir logs;
    int port = 0;
    auto site = StartSite({{"WEBDAV_URL", dav.url() + "/dav/"},
                           {"VALKEY_ADDR", "127.0.0.1:" + std::to_string(FreePort())},
                           {"CREDENTIALS_DIRECTORY", creds.path().string()},
                           {"TEST_PW", c.test_pw}},
                          logs.path(), &port);
    ASSERT_TRUE(WaitForPort(port, 15s));
    const auto requests = dav.Requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.front().method, "OPTIONS");
    EXPECT_EQ(requests.front().headers.at("authorization"), c.authorization) << c.test_pw;
    const std::string log = ReadSettled(logs.path() / "stderr");
    EXPECT_EQ(log.find("cred-secret"), std::string::npos) << log;
  }
}

TEST(MetricsListener, AnAddressInUseStopsTheStart) {
  ScriptedHttpServer dav(emptyDav);
  // The WebDAV server's own address is taken: the metrics listener cannot have it.
  const std::string taken = dav.url().substr(std::string_view("http://").size());
  TempDir logs;
  int port = 0;
  auto site = StartSite({{"WEBDAV_URL", dav.url() + "/dav/"},
                         {"VALKEY_ADDR", "127.0.0.1:" + std::to_string(FreePort())},
                         {"METRICS_ADDR", taken}},
                        logs.path(), &port);
  EXPECT_EQ(site->Wait(20s), 1);
  const std::string log = ReadSettled(logs.path() / "stderr");
  EXPECT_NE(log.find("ERROR Metrics listener failed to start error=\"listen tcp " + taken +
                     ": bind: address already in use\""),
            std::string::npos)
      << log;
}

// Returns true when nothing accepts a connection on port any more.
bool refusesConnections(int port) {
  return Eventually([port] { return !CanConnect(port); }, 10s);
}

TEST(GracefulStop, TheRequestInFlightIsAnsweredAndTheProcessExitsZero) {
  for (const int sig : {SIGTERM, SIGINT}) {
    // WebDAV holds every request but the connection check until the test lets it answer.
    std::promise<void> arrived;
    std::atomic<bool> arrived_once{false};
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    ScriptedHttpServer dav([&](const HttpRequest& r) -> ScriptedAnswer {
      if (r.method == "OPTIONS") return {ScriptedHttpServer::Response(200, "", "DAV: 1\r\n")};
      if (!arrived_once.exchange(true)) arrived.set_value();
      released.wait_for(30s);
      return {ScriptedHttpServer::Response(404, "not found")};
    });
    OpsSite site(dav.url(), "127.0.0.1:" + std::to_string(FreePort()));
    ASSERT_TRUE(site.started) << site.log();

    auto answer = std::async(std::launch::async, [&] { return Request(site.port, "GET", "/en/"); });
    ASSERT_EQ(arrived.get_future().wait_for(20s), std::future_status::ready) << site.log();
    ASSERT_EQ(::kill(site.site->pid(), sig), 0);
    ASSERT_TRUE(site.awaitLog("INFO Stopping signal=")) << site.log();
    // Stopping: no new connection is taken while the slow request still runs, and
    // readiness sends load balancers elsewhere.
    EXPECT_TRUE(refusesConnections(site.port)) << sig;
    const Response ready = Request(site.metrics_port, "GET", "/readyz");
    EXPECT_EQ(ready.status, 503) << ready.body;
    EXPECT_EQ(ready.body, "stopping\n");
    release.set_value();

    const Response r = answer.get();
    EXPECT_FALSE(r.closed_without_answer) << sig;
    EXPECT_GT(r.status, 0) << sig;
    EXPECT_EQ(r.Header("Connection"), "close") << sig;
    EXPECT_EQ(site.site->Wait(20s), 0) << site.log();
    const std::string log = site.log();
    EXPECT_NE(log.find("INFO Server stopped drained=true\n"), std::string::npos) << log;
    dav.Stop();
  }
}

}  // namespace
}  // namespace davsite::integration
