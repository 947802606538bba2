// Runs the real binary on loopback ports and checks start-up, static files, redirects and
// hostile requests end to end.
#include <gtest/gtest.h>

#include <unistd.h>

#include <thread>

#include "support/http_client.h"
#include "support/process.h"
#include "web/static_fs.h"

namespace davsite::integration {
namespace {

using namespace testsupport;

using namespace std::chrono_literals;

// Environment that keeps start-up away from real content servers.
std::map<std::string, std::string> baseEnv() {
  // The registration test searches the log for the TEST_PW value, so it must stay a string that no
  // ordinary log line contains; change both together.
  return {{"LISTEN_HOST", "127.0.0.1"},
          {"WEBDAV_URL", "http://127.0.0.1:9/content/"},
          {"VALKEY_ADDR", "127.0.0.1:9"},
          {"TEST_PW", "secret-password"}};
}

// One running server with its own temporary directory, port and stderr log. Members are destroyed
// in reverse order, so proc goes before tmp; keep tmp declared above proc, since the log file lies
// in that directory.
struct Site {
  explicit Site(std::map<std::string, std::string> extra = {}) {
    dir = tmp.path().string();
    port = FreePort();
    auto env = baseEnv();
    env["PORT"] = std::to_string(port);
    // Extra entries are applied last and so override the base values and PORT. A PORT given here
    // would not change the port member, which the wait below and the requests of the tests rely
    // on.
    for (auto& [k, v] : extra) env[k] = v;
    proc = std::make_unique<Process>(Command({DAVSITE_BINARY}).Env(env).Err(dir + "/stderr"));
    // A failed start does not throw here: it leaves ready false, and each test asserts it before
    // sending requests.
    ready = WaitForPort(port, 10s);
  }
  std::string log() const { return ReadSettled(dir + "/stderr"); }
  TempDir tmp;
  std::string dir;
  int port = 0;
  bool ready = false;
  std::unique_ptr<Process> proc;
};

// Starts the server on first use and keeps it for later tests in the same run. Its log therefore
// also holds lines from other tests, and a test that stops its server needs a Site of its own.
Site& shared() {
  static Site site;
  return site;
}

// The port text is parsed to a number before it is logged: "+N" and "0N" both show up as plain N.
// Values outside the port range still get the start line, then an error and exit code 1.
TEST(Startup, PortVariants) {
  // Both listening cases use this one port in turn, so the first process must be stopped before
  // the second starts.
  const int free_port = FreePort();
  const struct {
    std::string value;
    std::string addr;
    bool listens;
  } cases[] = {
      {"+" + std::to_string(free_port), "127.0.0.1:" + std::to_string(free_port), true},
      {"0" + std::to_string(free_port), "127.0.0.1:" + std::to_string(free_port), true},
      {"-1", "127.0.0.1:-1", false},
      {"70000", "127.0.0.1:70000", false},
  };
  for (const auto& c : cases) {
    const TempDir tmp;
    const std::string dir = tmp.path().string();
    auto env = baseEnv();
    env["PORT"] = c.value;
    Process p(Command({DAVSITE_BINARY}).Env(env).Err(dir + "/stderr"));
    if (c.listens) {
      EXPECT_TRUE(WaitForPort(free_port, 10s)) << c.value;
      p.Stop();
    } else {
      EXPECT_EQ(p.Wait(10s), 1) << c.value;
    }
    // The process has been stopped or has exited by now, so the file is read directly, without
    // waiting for it to settle.
    const std::string log = ReadFile(dir + "/stderr");
    // The closing newline pins the whole address, so a longer port number that merely begins with
    // the expected digits does not match.
    EXPECT_NE(log.find("INFO Server started addr=" + c.addr + "\n"), std::string::npos) << log;
    if (!c.listens) {
      EXPECT_NE(log.find("ERROR Server failed to start error="), std::string::npos) << log;
    }
  }
}

TEST(Shutdown, StoppingWritesTheLogLinesOfAnsweredRequests) {
  Site site;
  ASSERT_TRUE(site.ready);
  // The query differs for each request, but the log shows the path without it, so all twenty lines
  // carry the same path text.
  for (int i = 0; i < 20; ++i) EXPECT_EQ(Request(site.port, "GET", "/robots.txt?n=" + std::to_string(i)).status, 200);
  // Stopped at once: no time for the log's batching to pass.
  site.proc->Stop();
  const std::string log = ReadFile(site.dir + "/stderr");
  EXPECT_NE(log.find("INFO request method=GET path=/robots.txt duration="), std::string::npos) << log;
  size_t count = 0;
  // The space after the path matters: a file registration line ends in a newline right there and
  // is not counted.
  for (size_t at = log.find("path=/robots.txt "); at != std::string::npos; at = log.find("path=/robots.txt ", at + 1))
    ++count;
  EXPECT_EQ(count, 20u) << log;
}

TEST(Startup, PortInUseFails) {
  int port = 0;
  // The listener stays open until the server has exited; closing it earlier would free the port
  // and let the start succeed.
  const int fd = ListenLoopback(port, 1);
  const TempDir tmp;
  const std::string dir = tmp.path().string();
  auto env = baseEnv();
  env["PORT"] = std::to_string(port);
  Process p(Command({DAVSITE_BINARY}).Env(env).Err(dir + "/stderr"));
  EXPECT_EQ(p.Wait(10s), 1);
  ::close(fd);
  const std::string log = ReadFile(dir + "/stderr");
  // The start line is written before the port is bound, so it appears even though the start fails.
  EXPECT_NE(log.find("Server started"), std::string::npos);
  EXPECT_NE(log.find("address already in use"), std::string::npos) << log;
}

// Every file of the embedded tree gets its own route, registered in the tree's walk order.
TEST(Startup, RegistersEveryEmbeddedFileInOrderAndNeverLogsThePassword) {
  Site& site = shared();
  ASSERT_TRUE(site.ready);
  const std::string log = site.log();
  const std::vector<std::string> files = web::GetStaticFS().Walk();
  ASSERT_FALSE(files.empty());
  size_t at = 0;
  for (const std::string& path : files) {
    // Each search begins at the previous match, so a file registered out of walk order is not
    // found. Lines that belong to no file go unnoticed here; the count below catches those.
    const auto pos = log.find("INFO registering file path=/" + path + "\n", at);
    ASSERT_NE(pos, std::string::npos) << path << "\n" << log;
    at = pos;
  }
  size_t registered = 0;
  for (size_t p = log.find("INFO registering file "); p != std::string::npos;
       p = log.find("INFO registering file ", p + 1))
    ++registered;
  EXPECT_EQ(registered, files.size()) << log;
  EXPECT_EQ(log.find("secret-password"), std::string::npos);
}

TEST(Static, ServesFilesWithCacheHeaders) {
  Site& site = shared();
  ASSERT_TRUE(site.ready);
  auto robots = Request(site.port, "GET", "/robots.txt");
  EXPECT_EQ(robots.status, 200);
  EXPECT_EQ(robots.Header("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(robots.Header("Cache-Control"), "public, max-age=86400");
  EXPECT_EQ(robots.Header("Vary"), "HX-Request,Accept-Language,Accept-Encoding");
  EXPECT_TRUE(robots.body.starts_with("User-agent: *\nAllow: /\n\n# Host\nHost: "));
  EXPECT_TRUE(robots.Has("Date"));

  // The expected length comes from the tree linked into the test itself, so it follows the file
  // when that is updated.
  const std::string_view* htmx = web::GetStaticFS().File("js/htmx.min.js");
  ASSERT_NE(htmx, nullptr);
  auto head = Request(site.port, "HEAD", "/js/htmx.min.js");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.Header("Content-Length"), std::to_string(htmx->size()));
  EXPECT_EQ(head.body, "");

  // Both ends of a byte range are inclusive: 0-99 asks for 100 bytes.
  auto range = Request(site.port, "GET", "/css/output.css", {"Range: bytes=0-99"});
  EXPECT_EQ(range.status, 206);
  EXPECT_EQ(range.body.size(), 100u);

  auto post = Request(site.port, "POST", "/favicon.png", {"Content-Length: 0"});
  EXPECT_EQ(post.status, 200);
  EXPECT_EQ(post.Header("Content-Type"), "image/png");

  // A language prefix before a static path is dropped and the file is still served, but with the
  // short cache time of 45 seconds.
  auto fallback = Request(site.port, "GET", "/de/js/htmx.min.js");
  EXPECT_EQ(fallback.status, 200);
  EXPECT_EQ(fallback.Header("Cache-Control"), "public, max-age=45");

  // A miss under a prefix must not be cached, yet it still varies by the same request headers.
  auto missing = Request(site.port, "GET", "/de/css/missing.css");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body, "404 page not found\n");
  EXPECT_FALSE(missing.Has("Cache-Control"));
  EXPECT_EQ(missing.Header("Vary"), "HX-Request,Accept-Language,Accept-Encoding");
}

// Without Accept-Language the target gets /de, with en-GB it gets /en, and the query is kept.
// Unclean paths get a 301 without caching instead: "/de/%2e%2e/%2E%2E/robots.txt" is decoded, the
// dot segments climb to the root and stop there, and "/robots.txt" remains.
TEST(Routing, RedirectsAndLogs) {
  Site& site = shared();
  ASSERT_TRUE(site.ready);
  const struct {
    const char* target;
    std::vector<std::string> headers;
    int status;
    const char* location;
    const char* cache_control;  // nullptr: none
  } cases[] = {
      {"/", {}, 302, "/de/", "public, max-age=45"},
      {"/images/abc?w=300", {"Accept-Language: en-GB"}, 302, "/en/images/abc?w=300", "public, max-age=45"},
      {"/%C3%BCber", {}, 302, "/de/%C3%BCber", "public, max-age=45"},
      // CR and LF stay escaped: no header can be smuggled into the answer.
      {"/a%0d%0aSet-Cookie:%20x=1", {}, 302, "/de/a%0D%0ASet-Cookie:%20x=1", "public, max-age=45"},
      {"/de//about", {}, 301, "/de/about", nullptr},
      {"/de/%2e%2e/%2E%2E/robots.txt", {}, 301, "/robots.txt", nullptr},
  };
  for (const auto& c : cases) {
    const auto res = Request(site.port, "GET", c.target, c.headers);
    EXPECT_EQ(res.status, c.status) << c.target;
    EXPECT_EQ(res.Header("Location"), c.location) << c.target;
    if (c.cache_control != nullptr) {
      EXPECT_EQ(res.Header("Cache-Control"), c.cache_control) << c.target;
    } else {
      EXPECT_FALSE(res.Has("Cache-Control")) << c.target;
    }
    EXPECT_FALSE(res.Has("Set-Cookie")) << c.target;
  }
  EXPECT_EQ(Request(site.port, "GET", "/").body, "<a href=\"/de/\">Found</a>.\n\n");

  EXPECT_EQ(Request(site.port, "GET", "/de/js/htmx.min.js").status, 200);
  // Log lines are written in batches, so the last request's line needs a moment to reach the file.
  std::this_thread::sleep_for(100ms);
  const std::string log = site.log();
  EXPECT_NE(log.find("DEBUG redirecting for translated url old=/ new=/de/"), std::string::npos);
  EXPECT_NE(log.find("INFO request method=GET path=/ duration="), std::string::npos);
  EXPECT_NE(log.find("INFO request method=GET path=/js/htmx.min.js duration="), std::string::npos)
      << "prefix stripped in the log";
}

TEST(BadInput, AnswersOrClosesWithoutCrashing) {
  Site& site = shared();
  ASSERT_TRUE(site.ready);
  const struct {
    std::string raw;
    int status;
  } cases[] = {
      {"GARBAGE\r\n\r\n", 400},
      {"GET / HTTP/1.1\r\nHost: x\r\nBad Header\r\n\r\n", 400},
      {"GET /%zz HTTP/1.1\r\nHost: x\r\n\r\n", 400},
      {"GET noslash HTTP/1.1\r\nHost: x\r\n\r\n", 400},
      {"GET / HTTP/1.1\r\n\r\n", 400},
      {"GET / HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(2 << 20, 'a') + "\r\n\r\n", 431},
  };
  // The last case sends a header of 2 MiB (2 << 20 bytes), which must give 431 rather than 400.
  // Only the first 40 bytes of a request are printed on failure, to keep that case readable.
  for (const auto& c : cases) {
    auto res = Raw(site.port, c.raw);
    EXPECT_EQ(res.status, c.status) << c.raw.substr(0, 40);
  }
  // Keep-alive: two requests on one connection.
  auto two = Raw(
      site.port,
      "GET /robots.txt HTTP/1.1\r\nHost: x\r\n\r\nGET /robots.txt HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(two.status, 200);
  // The server still answers after all of that.
  EXPECT_EQ(Request(site.port, "GET", "/robots.txt").status, 200);
}

// The blank line that ends the headers is never sent, so the server keeps waiting for more. Status
// 0 means that no response arrived before the connection closed.
TEST(BadInput, ReadTimeoutEndsAnUnfinishedRequest) {
  Site& site = shared();
  ASSERT_TRUE(site.ready);
  // The client waits longer than the server's read timeout: the server must close first.
  auto res = Raw(site.port, "GET / HTTP/1.1\r\nHost: x\r\n", false, 30s);
  EXPECT_EQ(res.status, 0);
  EXPECT_FALSE(res.timed_out) << "the connection must be closed by the server's read timeout";
}

}  // namespace
}  // namespace davsite::integration
