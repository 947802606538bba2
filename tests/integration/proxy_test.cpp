// The nginx sample of the deployment guide in front of the real site: the language choice,
// htmx fragments and Vary pass through it as they leave davsite. nginx runs on loopback
// with this repository's packaging/nginx/davsite-proxy.conf included as it stands (TLS,
// which the sample adds around it, is left out).
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/strings.h"
#include "site_process.h"
#include "support/http_client.h"
#include "support/process.h"

namespace davsite::integration {
namespace {

using namespace testsupport;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

struct Proxied {
  Proxied() {
    // nginx reaches davsite from 127.0.0.2, the one proxy trusted, so that a client on
    // 127.0.0.1 can be told from it.
    site = StartSite({{"WEBDAV_URL", "file://" + (fs::path(DAVSITE_SOURCE_DIR) / "examples" / "content").string()},
                      {"VALKEY_ADDR", "127.0.0.1:" + std::to_string(FreePort())},
                      {"TRUSTED_PROXIES", "127.0.0.2"}},
                     logs.path(), &site_port);
    proxy_port = FreePort();
    const fs::path dir = nginx_dir.path();
    const std::string conf =
        "daemon off;\nmaster_process off;\npid " + (dir / "nginx.pid").string() + ";\nerror_log " +
        (dir / "error.log").string() + " info;\nevents { worker_connections 64; }\nhttp {\n  access_log " +
        (dir / "access.log").string() + ";\n  client_body_temp_path " + (dir / "body").string() +
        ";\n  proxy_temp_path " + (dir / "proxy").string() + ";\n  fastcgi_temp_path " + (dir / "fastcgi").string() +
        ";\n  uwsgi_temp_path " + (dir / "uwsgi").string() + ";\n  scgi_temp_path " + (dir / "scgi").string() +
        ";\n  upstream davsite { server 127.0.0.1:" + std::to_string(site_port) +
        "; keepalive 8; }\n  server {\n    listen 127.0.0.1:" + std::to_string(proxy_port) +
        ";\n    proxy_bind 127.0.0.2;\n    include " +
        (fs::path(DAVSITE_SOURCE_DIR) / "packaging" / "nginx" / "davsite-proxy.conf").string() + ";\n  }\n}\n";
    WriteFile(dir / "nginx.conf", conf);
    nginx = std::make_unique<Process>(
        Command({"nginx", "-p", dir.string(), "-e", (dir / "error.log").string(), "-c", (dir / "nginx.conf").string()})
            .Err(dir / "stderr"));
    started = WaitForPort(site_port, 15s) && WaitForPort(proxy_port, 15s);
  }
  std::string logs_text() const {
    return ReadSettled(logs.path() / "stderr") + ReadSettled(nginx_dir.path() / "error.log");
  }
  TempDir logs;
  TempDir nginx_dir;
  int site_port = 0;
  int proxy_port = 0;
  std::unique_ptr<Process> site;
  std::unique_ptr<Process> nginx;
  bool started = false;
};

// The pair is started on the first call and kept until the program exits, so the tests here pay
// for one start and must not change its state.
Proxied& shared() {
  static Proxied p;
  return p;
}

TEST(NginxSample, AnswersPassThroughAsDavsiteGivesThem) {
  Proxied& p = shared();
  ASSERT_TRUE(p.started) << p.logs_text();
  const struct {
    std::string target;
    std::vector<std::string> headers;
    int status;
    std::string location;  // expected Location, "" for none
  } cases[] = {
      {"/", {"Accept-Language: de-DE,de;q=0.9"}, 302, "/de/"},
      {"/", {"Accept-Language: en-GB,en;q=0.8"}, 302, "/en/"},
      {"/en/", {}, 200, ""},
      {"/en/", {"HX-Request: true"}, 200, ""},
      {"/de/", {"HX-Request: true", "Accept-Language: en"}, 200, ""},
  };
  for (const auto& c : cases) {
    const Response direct = Request(p.site_port, "GET", c.target, c.headers);
    const Response proxied = Request(p.proxy_port, "GET", c.target, c.headers);
    const std::string what = c.target + (c.headers.empty() ? "" : " " + c.headers[0]);
    EXPECT_EQ(proxied.status, c.status) << what;
    EXPECT_EQ(proxied.Header("Location"), c.location) << what;
    // The fixed value is needed beside the comparison with direct: if both answers lost Vary,
    // comparing them alone would still pass.
    EXPECT_EQ(proxied.Header("Vary"), "HX-Request,Accept-Language,Accept-Encoding") << what;
    EXPECT_EQ(proxied.Header("Vary"), direct.Header("Vary")) << what;
    EXPECT_EQ(proxied.Header("Cache-Control"), direct.Header("Cache-Control")) << what;
    EXPECT_EQ(proxied.body, direct.body) << what;
  }
}

TEST(NginxSample, HtmxNavigationGetsTheFragment) {
  Proxied& p = shared();
  ASSERT_TRUE(p.started) << p.logs_text();
  const Response page = Request(p.proxy_port, "GET", "/en/");
  const Response fragment = Request(p.proxy_port, "GET", "/en/", {"HX-Request: true"});
  ASSERT_EQ(page.status, 200);
  ASSERT_EQ(fragment.status, 200);
  // rfind with position 0 can match only at the start, so a result of 0 means the body begins with
  // the doctype.
  EXPECT_EQ(page.body.rfind("<!doctype html>", 0), 0u) << page.body.substr(0, 200);
  EXPECT_EQ(fragment.body.find("<!doctype html>"), std::string::npos) << fragment.body.substr(0, 200);
  EXPECT_NE(fragment.body.find("hx-swap-oob=\"true\""), std::string::npos) << fragment.body.substr(0, 200);
}

// The request records written since the log held `from` bytes, for the given path.
std::vector<std::string> requestRecords(const std::string& log, std::size_t from, const std::string& path) {
  std::vector<std::string> out;
  for (const std::string_view line : platform::Split(std::string_view(log).substr(from), '\n')) {
    if (line.find(" request method=GET path=" + path + " ") != std::string_view::npos) out.emplace_back(line);
  }
  return out;
}

TEST(NginxSample, TheRequestRecordNamesTheClientBehindTheProxyAndOnlyThere) {
  Proxied& p = shared();
  ASSERT_TRUE(p.started) << p.logs_text();
  const struct {
    bool proxied;
    std::string target;
    std::vector<std::string> headers;
    std::string client;
    std::string query;  // as written in the record, "" for none
  } cases[] = {
      // nginx appends the address it was reached from (127.0.0.1) to what the client sent;
      // the rightmost address that is not a trusted proxy is the client, whatever it claims.
      {true, "/de/reisen?probe=1", {}, "127.0.0.1", "\"probe=1\""},
      {true, "/de/reisen", {"X-Forwarded-For: 198.51.100.9"}, "127.0.0.1", ""},
      // Straight from a client that is no trusted proxy: its header is not believed.
      {false, "/de/reisen", {"X-Forwarded-For: 198.51.100.9"}, "127.0.0.1", ""},
      {false, "/de/reisen", {"Forwarded: for=198.51.100.9"}, "127.0.0.1", ""},
      {true, "/de/nothing-here", {}, "127.0.0.1", ""},
  };
  const std::string site_log = fs::path(p.logs.path() / "stderr").string();
  for (const auto& c : cases) {
    const std::string what =
        c.target + (c.proxied ? " via nginx" : " direct") + (c.headers.empty() ? "" : " " + c.headers[0]);
    const std::size_t before = ReadFile(site_log).size();
    const Response res = Request(c.proxied ? p.proxy_port : p.site_port, "GET", c.target, c.headers);
    const std::string path = c.target.substr(3, c.target.find('?') - 3);
    std::vector<std::string> records;
    ASSERT_TRUE(Eventually(
        [&] {
          records = requestRecords(ReadFile(site_log), before, path);
          return !records.empty();
        },
        10s))
        << what << "\n"
        << p.logs_text();
    ASSERT_EQ(records.size(), 1u) << what;
    const std::string& record = records[0];
    EXPECT_NE(record.find(" status=" + std::to_string(res.status) + " "), std::string::npos) << what << "\n" << record;
    EXPECT_NE(record.find(" bytes=" + std::to_string(res.body.size()) + " "), std::string::npos) << what << "\n"
                                                                                                 << record;
    EXPECT_NE(record.find(" client=" + c.client + " "), std::string::npos) << what << "\n" << record;
    EXPECT_EQ(record.find("198.51.100.9"), std::string::npos) << what << "\n" << record;
    EXPECT_EQ(record.find(" query="), c.query.empty() ? std::string::npos : record.find(" query=" + c.query + " "))
        << what << "\n"
        << record;
    EXPECT_TRUE(record.ends_with(" lang=de")) << what << "\n" << record;
  }
}

}  // namespace
}  // namespace davsite::integration
