// What an operator sees and does: the metrics listener (metrics, health, readiness) apart
// from the site's port, and a stop by SIGTERM or SIGINT that answers the request in flight
// and ends with status 0.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <future>
#include <map>
#include <thread>

#include "platform/strings.h"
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
// The start-up check: PROPFIND with Depth 0 of the base folder.
bool isConnectionCheck(const HttpRequest& r) {
  // The iterator is compared with end() before its value is read, so a PROPFIND without a Depth
  // header is no check. Neither is one with another depth, such as "1" for a folder's members.
  const auto depth = r.headers.find("depth");
  return r.method == "PROPFIND" && depth != r.headers.end() && depth->second == "0";
}

// A 207 that describes the base folder, the answer to the start-up check.
ScriptedAnswer folderFound() {
  // The 207 covers the answer as a whole; the status of the properties stands inside the body. The
  // collection element is what marks the resource as a folder.
  return {
      ScriptedHttpServer::Response(207,
                                   "<d:multistatus xmlns:d=\"DAV:\"><d:response><d:href>/</d:href><d:propstat><d:prop>"
                                   "<d:resourcetype><d:collection/></d:resourcetype></d:prop>"
                                   "<d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response></d:multistatus>")};
}

// Keeps no state between requests, so one server can stand behind several sites in turn, as in the
// readiness test.
ScriptedAnswer emptyDav(const HttpRequest& r) {
  if (isConnectionCheck(r)) return folderFound();
  return {ScriptedHttpServer::Response(404, "not found")};
}

// The site with its metrics listener on a port of its own.
struct OpsSite {
  // more: further settings; METRICS_HOST, when among them, is the host the metrics
  // listener is given (127.0.0.1 when absent).
  OpsSite(const std::string& webdav_url, const std::string& valkey_addr, std::map<std::string, std::string> more = {}) {
    // Chosen before the start, because the number has to be part of METRICS_ADDR in the
    // environment; the site's own port is filled in by StartSite.
    metrics_port = FreePort();
    // extract takes the entry out of the map, so METRICS_HOST itself is not handed to the site as
    // a setting. When the key is absent the handle is empty and the default host is used.
    const auto host = more.extract("METRICS_HOST");
    // These assignments come after the caller's settings are in the map, so they win over entries
    // of the same name in more.
    more["WEBDAV_URL"] = webdav_url;
    more["VALKEY_ADDR"] = valkey_addr;
    more["METRICS_ADDR"] = (host ? host.mapped() : std::string("127.0.0.1")) + ":" + std::to_string(metrics_port);
    site = StartSite(std::move(more), logs.path(), &port);
    // A constructor cannot use ASSERT_*, so the outcome is kept for the test to check first. Each
    // port gets up to 15 s, and the second is not tried when the first stays closed.
    started = WaitForPort(port, 15s) && WaitForPort(metrics_port, 15s);
  }
  std::string log() const { return ReadSettled(logs.path() / "stderr"); }
  // Waits until the log holds text; returns false when it never does.
  bool awaitLog(const std::string& text) const { return AwaitText(logs.path() / "stderr", text, 10s); }
  // Declared before site, so it exists when the process starts writing its log there and is
  // destroyed only after the process handle.
  TempDir logs;
  int port = 0;
  int metrics_port = 0;
  std::unique_ptr<Process> site;
  bool started = false;
};

TEST(CommandLine, VersionHelpAndUnknownArguments) {
  const std::string version = Capture({DAVSITE_BINARY, "--version"});
  // rfind with position 0 can only match at the start, so this is a prefix test that does not
  // depend on the version that follows.
  EXPECT_EQ(version.rfind("davsite ", 0), 0u) << version;
  EXPECT_NE(version.find(" ("), std::string::npos) << version;  // the commit
  const std::string help = Capture({DAVSITE_BINARY, "--help"});
  // Each fallback is a part of the variable's help line, not the whole of it: for WEBDAV_URL only
  // the path is compared, so the default's host is left open.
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
      {"IMAGE_MISS_RATE", "default 10"},
      {"METRICS_ADDR", "default unset (off)"},
      {"SITE_NAME", "default davsite"},
      {"LOG_LEVEL", "default debug"},
      {"LOG_FORMAT", "default text"},
      {"TRUSTED_PROXIES", "default 127.0.0.0/8,::1"},
      {"IMAGE_FORMATS", "default jpeg"},
  };
  for (const auto& s : settings) {
    // The newline and two spaces tie the match to the start of a line, and the trailing space ends
    // the name. A mention of PORT inside another variable's description is therefore not taken for
    // its entry.
    const auto line = help.find(std::string("\n  ") + s.variable + " ");
    ASSERT_NE(line, std::string::npos) << s.variable << "\n" << help;
    // line is the newline before the entry. With it at 40 and the next one at 75, the text is the
    // 34 characters from 41 to 74. On a last line without a newline, substr stops at the end of
    // help.
    const std::string text = help.substr(line + 1, help.find('\n', line + 1) - line - 1);
    EXPECT_NE(text.find(s.fallback), std::string::npos) << text;
  }
  // The same status as for an unusable setting, while asking for help counts as success.
  EXPECT_EQ(testsupport::Run({DAVSITE_BINARY, "--no-such-flag"}), 2);
  EXPECT_EQ(testsupport::Run({DAVSITE_BINARY, "--help"}), 0);
}

// A format the site cannot make stops the start, before anything is contacted.
TEST(CommandLine, AnUnknownImageFormatStopsTheStart) {
  TempDir dir;
  const auto log = dir.path() / "log";
  // The list mixes a format the site accepts with one it does not, and the expected error names
  // only the second. The process is started directly, since there is no port to wait for.
  Process site(testsupport::Command({DAVSITE_BINARY}).Env({{"IMAGE_FORMATS", "avif,gif"}}).Out(log));
  EXPECT_EQ(site.Wait(std::chrono::seconds(20)), 2);
  // The log puts the message in quotes and escapes the quotes inside it, hence the backslash
  // before each quote around gif.
  EXPECT_NE(testsupport::ReadSettled(log).find("invalid setting err=\"IMAGE_FORMATS: unknown format \\\"gif\\\""),
            std::string::npos)
      << testsupport::ReadSettled(log);
}

TEST(MetricsListener, ReadinessFollowsWebDavAndValkey) {
  ScriptedHttpServer dav(emptyDav);
  RedisServer redis;
  ASSERT_TRUE(redis.Start());
  // Nothing in this test listens here, so connections are refused. The same address plays the
  // missing WebDAV server and the missing Valkey.
  const std::string unreachable = "127.0.0.1:" + std::to_string(FreePort());
  // The four combinations of the two services being up or down. Only losing both makes the site
  // unready; losing one is reported in the body but keeps status 200.
  const struct {
    std::string webdav, valkey;
    int status;
    std::string first_line;
  } cases[] = {
      {dav.url(), redis.addr(), 200, "ready"},
      {dav.url(), unreachable, 200, "degraded"},
      // What Valkey holds can still be served: a load balancer must not drop every
      // instance for an outage of the WebDAV server they share.
      {"http://" + unreachable + "/dav/", redis.addr(), 200, "degraded"},
      {"http://" + unreachable + "/dav/", unreachable, 503, "unavailable"},
  };
  // The addresses are start-up settings, so every row needs a site of its own.
  for (const auto& c : cases) {
    OpsSite site(c.webdav, c.valkey);
    ASSERT_TRUE(site.started) << site.log();
    const Response ready = Request(site.metrics_port, "GET", "/readyz");
    EXPECT_EQ(ready.status, c.status) << c.first_line << "\n" << ready.body;
    // Only the first line is the verdict; the whole body is printed when it differs. Without a
    // newline, find gives npos and substr takes the entire body.
    EXPECT_EQ(ready.body.substr(0, ready.body.find('\n')), c.first_line) << ready.body;
    // Health must stay 200 even in the row where readiness is 503: it tells that the process
    // answers, and restarting it would not bring back the services it depends on.
    const Response live = Request(site.metrics_port, "GET", "/healthz");
    EXPECT_EQ(live.status, 200);
    EXPECT_EQ(live.body, "ok\n");
    const Response posted = Request(site.metrics_port, "POST", "/readyz");
    EXPECT_EQ(posted.status, 405);
    EXPECT_EQ(posted.Header("Allow"), "GET, HEAD");
    // The start-up record names what the process talks to, without credentials.
    const std::string log = site.log();
    EXPECT_NE(log.find("INFO davsite starting version="), std::string::npos) << log;
    // The spaces on both sides make the match exact: without the last one, an address ending in
    // port 4100 would also be found in one ending in 41001.
    EXPECT_NE(log.find(" valkey=" + c.valkey + " "), std::string::npos) << log;
    EXPECT_NE(log.find(" listen=127.0.0.1:" + std::to_string(site.port) + " "), std::string::npos) << log;
  }
}

TEST(Settings, AnUnusableValueEndsTheStartWithStatusTwoAndSaysWhy) {
  // The messages are raw strings that hold the backslashes the log writes before inner quotes.
  // Some stop before the reason that may follow, because they are compared as the beginning of the
  // error text.
  const struct {
    const char* variable;
    const char* value;
    const char* message;
  } cases[] = {
      {"WEBDAV_URL", "ftp://x", R"(WEBDAV_URL: invalid URL \"ftp://x\": want http:// or https://)"},
      {"WEBDAV_URL", "https://", R"(WEBDAV_URL: invalid URL \"https://\")"},
      {"WEBDAV_URL", "webdav.example.org/dav", R"(WEBDAV_URL: invalid URL \"webdav.example.org/dav\")"},
      {"LOG_LEVEL", "verbose", R"(LOG_LEVEL: invalid level \"verbose\": want debug, info, warn or error)"},
      {"LOG_FORMAT", "xml", R"(LOG_FORMAT: invalid format \"xml\": want text or json)"},
      {"TRUSTED_PROXIES", "10.0.0.0/33", R"(TRUSTED_PROXIES: invalid proxy \"10.0.0.0/33\")"},
      {"TRUSTED_PROXIES", "nginx.local", R"(TRUSTED_PROXIES: invalid proxy \"nginx.local\")"},
      {"REFRESH_PERIOD", "5 hours", R"(REFRESH_PERIOD: invalid duration \"5 hours\")"},
      {"LOCAL_CACHE_SIZE", "-1", R"(LOCAL_CACHE_SIZE: invalid size \"-1\")"},
  };
  for (const auto& c : cases) {
    TempDir logs;
    int port = 0;
    std::map<std::string, std::string> env{{"WEBDAV_URL", "file:///nonexistent"},
                                           {"VALKEY_ADDR", "127.0.0.1:" + std::to_string(FreePort())}};
    // Replaces the base URL in the WEBDAV_URL rows and adds an entry in the others, so each start
    // has one setting under test.
    env[c.variable] = c.value;
    auto site = StartSite(std::move(env), logs.path(), &port);
    EXPECT_EQ(site->Wait(20s), 2) << c.variable << "=" << c.value;
    const std::string log = ReadSettled(logs.path() / "stderr");
    // The closing quote of err is left out of the search, so a message matches whether or not more
    // text follows it.
    EXPECT_NE(log.find(std::string("ERROR invalid setting err=\"") + c.message), std::string::npos)
        << c.variable << "=" << c.value << "\n"
        << log;
    // Nothing was started before the check.
    EXPECT_EQ(log.find("Server started"), std::string::npos) << log;
  }
  // Values that look odd but are usable start the site: any case of a known name, a
  // scheme in capitals, no trusted proxy at all. (PORT keeps its rule: anything unusable
  // means 8080.)
  for (const auto& [variable, value] : std::vector<std::pair<std::string, std::string>>{
           {"LOG_LEVEL", "INFO"}, {"LOG_FORMAT", "Json"}, {"TRUSTED_PROXIES", ""}, {"WEBDAV_URL", "FILE:///tmp"}}) {
    TempDir logs;
    int port = 0;
    std::map<std::string, std::string> env{{"WEBDAV_URL", "file:///tmp"},
                                           {"VALKEY_ADDR", "127.0.0.1:" + std::to_string(FreePort())}};
    // As above, one setting varies per start; here an open port is the proof that the value was
    // accepted.
    env[variable] = value;
    auto site = StartSite(std::move(env), logs.path(), &port);
    EXPECT_TRUE(WaitForPort(port, 15s)) << variable << "=" << value << "\n" << ReadSettled(logs.path() / "stderr");
  }
}

// The example site, as a local folder.
std::string exampleContent() {
  return "file://" + (std::filesystem::path(DAVSITE_SOURCE_DIR) / "examples" / "content").string();
}

TEST(Logging, LevelAndFormatShapeTheRecordsAndTheLayoutLine) {
  RedisServer redis;
  ASSERT_TRUE(redis.Start());
  // Both formats are run at both levels, so a record that is dropped or kept in only one of the
  // formats shows up.
  const struct {
    const char* level;
    const char* format;
    bool debug_written;  // the 404's request record, the cache misses, the layout line
  } cases[] = {{"debug", "text", true}, {"info", "text", false}, {"info", "json", false}, {"debug", "json", true}};
  for (const auto& c : cases) {
    TempDir logs;
    int port = 0;
    auto site = StartSite({{"WEBDAV_URL", exampleContent()},
                           {"VALKEY_ADDR", redis.addr()},
                           {"LOG_LEVEL", c.level},
                           {"LOG_FORMAT", c.format}},
                          logs.path(), &port);
    ASSERT_TRUE(WaitForPort(port, 15s)) << ReadSettled(logs.path() / "stderr");
    const std::string what = std::string(c.level) + "/" + c.format;
    EXPECT_EQ(Request(port, "GET", "/en/?probe=1").status, 200) << what;
    EXPECT_EQ(Request(port, "GET", "/en/nothing-here").status, 404) << what;
    // A missing image takes another route than a missing page; it is requested so that the check
    // for ERROR records below covers it too.
    EXPECT_EQ(Request(port, "GET", "/en/images/no-such-image").status, 404) << what;
    // The process is stopped and waited for before its output is read, so the checks that a record
    // is absent are made on finished logs.
    ASSERT_EQ(::kill(site->pid(), SIGTERM), 0);
    ASSERT_EQ(site->Wait(20s), 0) << what;
    const std::string log = ReadSettled(logs.path() / "stderr");
    const std::string out = ReadSettled(logs.path() / "stdout");
    const bool json = std::string_view(c.format) == "json";
    // The home page's record: info, with the query it had and its language.
    const std::string home = json ? R"("level":"INFO","msg":"request","method":"GET","path":"/")"
                                  : "INFO request method=GET path=/ duration=";
    // The record splits the address: /en/?probe=1 is logged as path "/", query "probe=1" and lang
    // "en". The pieces are searched for one by one because the duration and the byte count between
    // them vary.
    EXPECT_NE(log.find(home), std::string::npos) << what << "\n" << log;
    EXPECT_NE(log.find(json ? R"("status":200,)" : " status=200 bytes="), std::string::npos) << what << "\n" << log;
    EXPECT_NE(log.find(json ? R"("query":"probe=1","lang":"en"})" : " query=\"probe=1\" lang=en\n"), std::string::npos)
        << what << "\n"
        << log;
    // The missing page is the visitor's business: debug, not info, and never an error.
    const std::string missing = json ? R"("level":"DEBUG","msg":"request","method":"GET","path":"/nothing-here")"
                                     : "DEBUG request method=GET path=/nothing-here";
    // Comparing found with expected checks both directions: the record must be there at debug and
    // must be gone at info.
    EXPECT_EQ(log.find(missing) != std::string::npos, c.debug_written) << what << "\n" << log;
    EXPECT_EQ(log.find(json ? R"("level":"ERROR")" : " ERROR "), std::string::npos) << what << "\n" << log;
    // The layout line is looked for in standard output, whereas the records above are in standard
    // error.
    EXPECT_EQ(out.find("layout:  true\n") != std::string::npos, c.debug_written) << what << "\n" << out;
    if (json) {
      // Every line is one object.
      for (const std::string_view line : platform::Split(log, '\n')) {
        // The log ends with a newline, so splitting it leaves an empty last piece that is no
        // record.
        if (line.empty()) continue;
        // Looks only at the first key and the closing brace; it shows that no plain text line got
        // in between, not that the JSON parses.
        EXPECT_TRUE(line.starts_with(R"({"time":")") && line.ends_with("}")) << line;
      }
    }
  }
}

TEST(ValkeyAtStart, StartedAfterTheSiteItIsUsedWithinSeconds) {
  const std::string password = RandomPassword();
  ApacheDav dav(std::filesystem::path(DAVSITE_SOURCE_DIR) / "examples" / "content", password);
  ASSERT_TRUE(dav.Start());
  RedisServer redis;  // its port is reserved; the server starts after the site
  // The same random password goes to Apache and to the site, so the listing can be read while
  // Valkey is still missing.
  OpsSite site(dav.url(), redis.addr(), {{"TEST_PW", password}});
  ASSERT_TRUE(site.started) << site.log();
  EXPECT_EQ(Request(site.port, "GET", "/en/").status, 200);
  const Response before = Request(site.metrics_port, "GET", "/readyz");
  EXPECT_EQ(before.status, 200);
  EXPECT_EQ(before.body.substr(0, before.body.find('\n')), "degraded") << before.body;
  // The counter proves that the site has tried Valkey and failed, so what follows tests a recovery
  // and not a first connection.
  EXPECT_GE(MetricSample(Request(site.metrics_port, "GET", "/metrics").body, "davsite_valkey_dial_failures_total"), 1);

  ASSERT_TRUE(redis.Start());
  // Within a few seconds the listing is stored and readiness says so.
  EXPECT_TRUE(Eventually(
      [&] {
        // The page is asked for on every round, because a listing is stored as part of answering a
        // request; one made before the connection is back leaves no key behind.
        Request(site.port, "GET", "/en/");
        return !redis.Cli({"KEYS", "webdav:readdir:*"}).empty();
      },
      10s))
      << site.log();
  // Polled separately from the stored key, since readiness need not change at the same moment. The
  // prefix includes the newline, so a longer first line would not pass.
  EXPECT_TRUE(Eventually(
      [&] {
        const Response ready = Request(site.metrics_port, "GET", "/readyz");
        return ready.status == 200 && ready.body.starts_with("ready\n");
      },
      10s));
  EXPECT_NE(site.log().find("INFO valkey connection back"), std::string::npos) << site.log();
}

// A datagram socket standing in for systemd's notify socket.
class NotifySocket {
 public:
  NotifySocket() : path_(dir_.path() / "notify") {
    // A datagram socket keeps message boundaries, so each recv returns one notification and two
    // sent in quick succession are not joined. SOCK_CLOEXEC keeps the descriptor from programs the
    // test executes.
    fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // Bounded by the size of sun_path and terminated by snprintf, because a socket address has
    // room for a short path only.
    std::snprintf(addr.sun_path, sizeof(addr.sun_path), "%s", path_.c_str());
    // Also false when socket() failed, since bind on -1 fails; one check of bound() covers both
    // steps.
    bound_ = ::bind(fd_, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) == 0;
    // Without a receive timeout, Next() would block for good when the site sends nothing.
    const timeval wait{15, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof(wait));
  }
  ~NotifySocket() { ::close(fd_); }
  bool bound() const { return bound_; }
  std::string path() const { return path_.string(); }
  // The next message, or "" when none comes within 15 s.
  std::string Next() {
    char buf[512];
    const ssize_t n = ::recv(fd_, buf, sizeof(buf), 0);
    // recv gives -1 on a timeout and does not terminate the buffer, so the length has to come from
    // n. An empty datagram gives "" as well.
    return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
  }

 private:
  // Must stay above path_: members are initialized in the order of declaration, and path_ is built
  // from this folder.
  TempDir dir_;
  std::filesystem::path path_;
  int fd_ = -1;
  bool bound_ = false;
};

TEST(ServiceManager, ReadyOnceListeningAndStoppingWhenAStopBegins) {
  // Bound before the site starts, because a datagram sent to a socket that does not exist yet is
  // lost.
  NotifySocket notify;
  ASSERT_TRUE(notify.bound());
  TempDir logs;
  int port = 0;
  auto site = StartSite({{"WEBDAV_URL", exampleContent()},
                         {"VALKEY_ADDR", "127.0.0.1:" + std::to_string(FreePort())},
                         {"NOTIFY_SOCKET", notify.path()}},
                        logs.path(), &port);
  // Compared as a whole, so READY=1 must be the first message and stand alone in it.
  EXPECT_EQ(notify.Next(), "READY=1");
  // Ready means listening: the first connection is taken at once.
  EXPECT_TRUE(CanConnect(port));
  ASSERT_EQ(::kill(site->pid(), SIGTERM), 0);
  // Read after the signal, this second message shows that nothing else was sent between being
  // ready and stopping.
  EXPECT_EQ(notify.Next(), "STOPPING=1");
  EXPECT_EQ(site->Wait(20s), 0) << ReadSettled(logs.path() / "stderr");
}

TEST(SiteName, TheRunTimeNameReplacesTheBuiltOne) {
  TempDir logs;
  int port = 0;
  auto site = StartSite({{"WEBDAV_URL", exampleContent()},
                         {"VALKEY_ADDR", "127.0.0.1:" + std::to_string(FreePort())},
                         {"SITE_NAME", "Gärten & Wege"}},
                        logs.path(), &port);
  ASSERT_TRUE(WaitForPort(port, 15s));
  const Response home = Request(port, "GET", "/de/");
  ASSERT_EQ(home.status, 200);
  // The name holds one character that HTML must escape and one that it need not: "&" becomes
  // "&amp;", while "ä" stays as UTF-8.
  EXPECT_NE(home.body.find("<title>Gärten &amp; Wege</title>"), std::string::npos) << home.body.substr(0, 600);
  EXPECT_NE(home.body.find("id=\"brand\">Gärten &amp; Wege</a>"), std::string::npos) << home.body.substr(0, 1200);
}

TEST(MetricsListener, CountsWhatTheSiteDidAndStaysOffThePublicPort) {
  ScriptedHttpServer dav(emptyDav);
  RedisServer redis;
  ASSERT_TRUE(redis.Start());
  OpsSite site(dav.url(), redis.addr());
  ASSERT_TRUE(site.started) << site.log();
  // These requests set the bounds below. The route label is the pattern without the language, so
  // the two calls of /en/ count as 2 under "GET /{$}" and /en/nothing-here as 1 under "GET
  // /{uid}".
  for (const char* target : {"/en/", "/en/", "/en/nothing-here", "/favicon.png"}) Request(site.port, "GET", target);

  // Scraped once, so all the checks and the linter look at the same snapshot.
  const Response scraped = Request(site.metrics_port, "GET", "/metrics");
  ASSERT_EQ(scraped.status, 200);
  EXPECT_EQ(scraped.Header("Content-Type"), "text/plain; version=0.0.4; charset=utf-8");
  const std::string& text = scraped.body;
  // Lower bounds and not exact values, because the site also does work of its own, such as the
  // connection check. For the process values, 1 << 20 is 1 MiB and the start time is in seconds
  // since 1970.
  const struct {
    std::string series;
    double at_least;
  } expected[] = {
      {R"(davsite_http_request_duration_seconds_count{route="GET /{$}"})", 2},
      {R"(davsite_http_request_duration_seconds_count{route="GET /{uid}"})", 1},
      {R"(davsite_http_request_duration_seconds_count{route="/favicon.png"})", 1},
      {R"(davsite_http_requests_total{code="2xx",route="/favicon.png"})", 1},
      {R"(davsite_webdav_requests_total{method="PROPFIND"})", 2},  // the connection check and a listing
      {R"(davsite_cache_misses_total{kind="readdir"})", 1},
      {R"(davsite_cache_hits_total{kind="image"})", 0},
      {"davsite_valkey_failures_total", 0},
      {"davsite_refresh_cycles_started_total", 0},
      {"davsite_http_requests_in_flight", 0},
      {R"(davsite_page_answers_total{how="made"})", 2},
      {R"(davsite_page_answers_total{how="reused"})", 0},
      {R"(davsite_http_response_bytes_total{route="/favicon.png"})", 100},
      {R"(davsite_http_response_bytes_total{route="GET /{$}"})", 200},
      {"davsite_refresh_last_success_timestamp_seconds", 0},
      {"process_cpu_seconds_total", 0},
      {"process_resident_memory_bytes", 1 << 20},
      {"process_open_fds", 3},
      {"process_start_time_seconds", 1.6e9},
  };
  for (const auto& e : expected) EXPECT_GE(MetricSample(text, e.series), e.at_least) << e.series << "\n" << text;
  EXPECT_NE(text.find("davsite_build_info{commit="), std::string::npos) << text;
  // What Prometheus's own linter says of the scrape: nothing.
  EXPECT_EQ(testsupport::Run({"promtool", "check", "metrics"}, text), 0) << text;

  // The public port knows nothing of the operator's paths.
  for (const char* target : {"/metrics", "/healthz", "/readyz"}) {
    const Response pub = Request(site.port, "GET", target);
    // The exact status is left open; what matters is that the answer is no success and carries no
    // metrics.
    EXPECT_EQ(pub.body.find("davsite_build_info"), std::string::npos) << target;
    EXPECT_NE(pub.status, 200) << target;
  }
}

TEST(Credentials, TheWebDavPasswordComesFromTheCredentialsFolderUnlessSet) {
  TempDir creds;
  // The file ends with a newline that is not part of the password: the expected header encodes
  // test:cred-secret without it.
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
    // CREDENTIALS_DIRECTORY is the variable systemd uses to tell a service where its credentials
    // are. The folder is given in both rows, so the second shows that TEST_PW wins over the file.
    auto site = StartSite({{"WEBDAV_URL", dav.url() + "/dav/"},
                           {"VALKEY_ADDR", "127.0.0.1:" + std::to_string(FreePort())},
                           {"CREDENTIALS_DIRECTORY", creds.path().string()},
                           {"TEST_PW", c.test_pw}},
                          logs.path(), &port);
    ASSERT_TRUE(WaitForPort(port, 15s));
    // By the time the port is open the start-up check has been made, so the first recorded request
    // is that check and already carries the credentials.
    const auto requests = dav.Requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_TRUE(isConnectionCheck(requests.front()));
    EXPECT_EQ(requests.front().headers.at("authorization"), c.authorization) << c.test_pw;
    const std::string log = ReadSettled(logs.path() / "stderr");
    EXPECT_EQ(log.find("cred-secret"), std::string::npos) << log;
  }
}

TEST(MetricsListener, ANameIsLookedUpLikeEveryOtherAddress) {
  ScriptedHttpServer dav(emptyDav);
  // OpsSite turns this into METRICS_ADDR=localhost:<port>, so the listener has to resolve a name.
  // Valkey is absent, which does not affect /healthz.
  OpsSite site(dav.url(), "127.0.0.1:" + std::to_string(FreePort()), {{"METRICS_HOST", "localhost"}});
  ASSERT_TRUE(site.started) << site.log();
  EXPECT_EQ(Request(site.metrics_port, "GET", "/healthz").status, 200);
}

TEST(MetricsListener, AnAddressInUseStopsTheStart) {
  ScriptedHttpServer dav(emptyDav);
  // The WebDAV server's own address is taken: the metrics listener cannot have it.
  const std::string taken = dav.url().substr(std::string_view("http://").size());
  TempDir logs;
  int port = 0;
  // OpsSite would pick a free port for the metrics listener, so the site is started directly here.
  auto site = StartSite({{"WEBDAV_URL", dav.url() + "/dav/"},
                         {"VALKEY_ADDR", "127.0.0.1:" + std::to_string(FreePort())},
                         {"METRICS_ADDR", taken}},
                        logs.path(), &port);
  // Status 1, not 2: the setting is well formed and the failure comes only when the address is
  // bound.
  EXPECT_EQ(site->Wait(20s), 1);
  const std::string log = ReadSettled(logs.path() / "stderr");
  EXPECT_NE(log.find("ERROR Metrics listener failed to start error=\"listen tcp " + taken +
                     ": bind: address already in use\""),
            std::string::npos)
      << log;
}

// Returns true when nothing accepts a connection on port any more.
bool refusesConnections(int port) {
  // Polled, because the listener may close a moment after the stop has been logged.
  return Eventually([port] { return !CanConnect(port); }, 10s);
}

TEST(GracefulStop, TheRequestInFlightIsAnsweredAndTheProcessExitsZero) {
  for (const int sig : {SIGTERM, SIGINT}) {
    // WebDAV holds every request but the connection check until the test lets it answer.
    std::promise<void> arrived;
    // Making a page may send several requests, and setting a promise twice throws. exchange
    // returns the old value, so only the first request sees false and sets arrived.
    std::atomic<bool> arrived_once{false};
    std::promise<void> release;
    // Shared, so that every held request can wait for the same release.
    std::shared_future<void> released = release.get_future().share();
    // The handler uses the promises and the flag by reference, so they are declared before the
    // server and outlive it. The connection check is answered at once: arrived must stand for the
    // page's request, not for the start-up one.
    ScriptedHttpServer dav([&](const HttpRequest& r) -> ScriptedAnswer {
      if (isConnectionCheck(r)) return folderFound();
      if (!arrived_once.exchange(true)) arrived.set_value();
      released.wait_for(30s);
      return {ScriptedHttpServer::Response(404, "not found")};
    });
    OpsSite site(dav.url(), "127.0.0.1:" + std::to_string(FreePort()));
    ASSERT_TRUE(site.started) << site.log();

    // Runs on a thread of its own, since the answer comes only after the release. If an assertion
    // leaves the test early, the future's destructor waits for this thread, and the 30 s limit in
    // the handler keeps that wait finite.
    auto answer = std::async(std::launch::async, [&] { return Request(site.port, "GET", "/en/"); });
    // The signal may be sent only once the request has reached WebDAV; earlier, the site could
    // stop with nothing in flight and the test would prove nothing.
    ASSERT_EQ(arrived.get_future().wait_for(20s), std::future_status::ready) << site.log();
    ASSERT_EQ(::kill(site.site->pid(), sig), 0);
    // kill returns before the site has acted on the signal, so the log record marks the point from
    // which the stop can be observed.
    ASSERT_TRUE(site.awaitLog("INFO Stopping signal=")) << site.log();
    // Stopping: no new connection is taken while the slow request still runs, and
    // readiness sends load balancers elsewhere.
    EXPECT_TRUE(refusesConnections(site.port)) << sig;
    // The metrics listener has to outlast the public one, so that readiness can still be asked
    // while the last request drains.
    const Response ready = Request(site.metrics_port, "GET", "/readyz");
    EXPECT_EQ(ready.status, 503) << ready.body;
    EXPECT_EQ(ready.body, "stopping\n");
    // Only after the checks above: once the held request is answered, the site may finish and take
    // the metrics listener with it.
    release.set_value();

    const Response r = answer.get();
    EXPECT_FALSE(r.closed_without_answer) << sig;
    // Any status will do, as WebDAV answers 404 here; the point is that the client gets a complete
    // answer.
    EXPECT_GT(r.status, 0) << sig;
    // Tells the client not to reuse a connection that the stopping site is about to close.
    EXPECT_EQ(r.Header("Connection"), "close") << sig;
    EXPECT_EQ(site.site->Wait(20s), 0) << site.log();
    const std::string log = site.log();
    // drained=true records that the stop waited for the open request and did not cut it off.
    EXPECT_NE(log.find("INFO Server stopped drained=true\n"), std::string::npos) << log;
    dav.Stop();
  }
}

}  // namespace
}  // namespace davsite::integration
