// Hostile input against the real binary over a real WebDAV folder (Apache) and Valkey
// (redis-server): traversal on every route, header and HTML injection, credentials in logs
// and answers, and request smuggling. Each concern is one table of cases.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <sstream>
#include <string_view>

#include "components/images/helpers.h"
#include "imaging/encode_jpeg.h"
#include "imaging/image.h"
#include "platform/base64.h"
#include "site_process.h"
#include "support/http_client.h"
#include "support/process.h"
#include "support/servers.h"

namespace davsite::integration {
namespace {

using namespace testsupport;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The folder path under which the test's Apache serves the content.
constexpr std::string_view kDavPrefix = "/remote.php/dav/files/test/website";
// Text that only the files outside the content folder hold.
constexpr std::string_view kSecret = "OUTSIDE-THE-CONTENT-FOLDER";
// The folder name and title of the page that tries HTML injection.
const std::string kHostileFolder = "q\"t<b>'x&y";
const std::string kHostileTitle = "<script>alert(1)</script> \"q\" 'a' & b";

std::string jpeg(int w, int h) {
  auto img = imaging::Image::Allocate(w, h);
  for (size_t i = 0; i < static_cast<size_t>(w) * h * 4; ++i) img.data()[i] = static_cast<uint8_t>(i % 251);
  return *imaging::EncodeJPEG(img, 90);
}

std::string uid(std::string_view path) { return *images::UIDFromPath(path); }

// Returns s with every %XX escape decoded (malformed escapes stay as they are).
std::string percentDecode(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
      out += static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// Returns true when target (a request target as Apache logged it) names the content folder
// or something inside it: it starts with the folder's path and, decoded, no segment is "..".
bool insideContent(std::string_view target) {
  if (!target.starts_with(kDavPrefix)) return false;
  const std::string rest = percentDecode(target.substr(kDavPrefix.size()));
  if (!rest.empty() && rest[0] != '/') return false;
  std::stringstream segs(rest);
  for (std::string seg; std::getline(segs, seg, '/');) {
    if (seg == ".." || seg == "..\\") return false;
  }
  return true;
}

// Returns how often what occurs in text.
size_t count(std::string_view text, std::string_view what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string_view::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Which password a setting holds: none, the server's, or another one.
enum class Pw { none, right, wrong };

// What a Stack is started with: the WebDAV password in TEST_PW and in the user information
// of WEBDAV_URL, and Valkey's (a redis started with --requirepass when valkey_pw is set).
struct StackOptions {
  bool valkey = true;
  Pw valkey_pw = Pw::none;
  Pw test_pw = Pw::right;
  Pw url_pw = Pw::none;
};

// A content folder inside base/content, with pages and an image, and beside it (outside the
// content folder) a page and an image that no request may reach.
struct Stack {
  explicit Stack(StackOptions o = {}) : opts(o) {
    const fs::path content = base.path() / "content";
    WriteFile(content / "about" / "index.md", "# About\n\nText.\n");
    WriteFile(content / "about" / "cover.jpg", jpeg(64, 48));
    WriteFile(content / kHostileFolder / "index.md", "# " + kHostileTitle + "\n\nBody.\n");
    WriteFile(content / kHostileFolder / "cover.jpg", jpeg(32, 32));
    WriteFile(base.path() / "secret" / "index.md", "# " + std::string(kSecret) + "\n");
    WriteFile(base.path() / "secret.md", "# " + std::string(kSecret) + "\n");
    WriteFile(base.path() / "secret.jpg", jpeg(16, 16));

    dav_password = RandomPassword();
    dav = std::make_unique<ApacheDav>(content, dav_password);
    started = dav->Start();
    const std::string wrong_dav = RandomPassword();
    secrets = {dav_password, wrong_dav};
    auto pick = [](Pw pw, const std::string& right, const std::string& wrong) {
      return pw == Pw::none ? kUnset : pw == Pw::right ? right : wrong;
    };

    std::map<std::string, std::string> env;
    env["TEST_PW"] = pick(o.test_pw, dav_password, wrong_dav);
    env["WEBDAV_URL"] = dav->url();
    if (o.url_pw != Pw::none) {
      env["WEBDAV_URL"].replace(0, std::string_view("http://").size(),
                                "http://test:" + pick(o.url_pw, dav_password, wrong_dav) + "@");
    }
    env["VALKEY_ADDR"] = "127.0.0.1:" + std::to_string(FreePort());
    env["VALKEY_PASSWORD"] = kUnset;
    if (o.valkey) {
      const std::string redis_password = o.valkey_pw != Pw::none ? RandomPassword() : "";
      redis = std::make_unique<RedisServer>(redis_password);
      started = started && redis->Start();
      env["VALKEY_ADDR"] = redis->addr();
      if (o.valkey_pw != Pw::none) {
        const std::string wrong = RandomPassword();
        env["VALKEY_PASSWORD"] = pick(o.valkey_pw, redis_password, wrong);
        secrets.push_back(redis_password);
        secrets.push_back(wrong);
      }
    }
    // The Authorization header the WebDAV client sends, in case it is echoed anywhere.
    for (size_t i = 0, n = secrets.size(); i < 2 && i < n; ++i) {
      secrets.push_back(platform::base64::Encode("test:" + secrets[i], platform::base64::Alphabet::Standard, true));
    }
    site = StartSite(env, logs.path(), &port);
    started = started && WaitForPort(port, 15s);
  }
  std::string log() const { return ReadSettled(logs.path() / "stderr") + ReadSettled(logs.path() / "stdout"); }
  std::string accessLog() const { return ReadSettled(dav->accessLog()); }
  Response raw(const std::string& target, const std::vector<std::string>& headers = {}) const {
    return Request(port, "GET", target, headers);
  }
  // Follows the redirects of res (at most a few) and returns the last answer.
  Response follow(Response res) const {
    for (int hop = 0; hop < 5 && res.status >= 300 && res.status < 400; ++hop) res = raw(res.Header("Location"));
    return res;
  }

  StackOptions opts;
  TempDir base{"davsite-security"};
  TempDir logs{"davsite-logs"};
  std::string dav_password;
  std::vector<std::string> secrets;
  std::unique_ptr<ApacheDav> dav;
  std::unique_ptr<RedisServer> redis;
  std::unique_ptr<Process> site;
  int port = 0;
  bool started = false;
};

// Every route with "..", its encoded forms, encoded slashes, NUL, backslashes and image
// identifiers that lead elsewhere: the answer is a refusal or a redirect, nothing behind it
// comes from outside the content folder, and the WebDAV server never sees such a request.
TEST(Security, TraversalNeverLeavesTheContentFolder) {
  Stack s({.valkey = false});
  ASSERT_TRUE(s.started) << s.log();
  ASSERT_EQ(s.raw("/de/").status, 200) << s.log();
  ASSERT_EQ(s.raw("/de/images/" + uid("about/cover.jpg")).status, 200) << s.log();

  const std::string outside_jpg = (s.base.path() / "secret.jpg").string();
  const std::vector<std::string> targets = {
      // Static files.
      "/../secret.md",
      "/css/../../secret.md",
      "/css/..%2f..%2fsecret.md",
      "/css/%2e%2e/%2e%2e/secret.md",
      "/css/%2E%2E%2F%2E%2E%2Fsecret.md",
      "/js/htmx.min.js%00/../../secret.md",
      "/css\\..\\..\\secret.md",
      "/css/output.css/..%5c..%5csecret.md",
      "/favicon.png/../../../etc/passwd",
      "/robots.txt%00.md",
      "/%2e%2e/%2e%2e/etc/passwd",
      "//etc/passwd",
      "/..;/secret.md",
      // Pages.
      "/de/..",
      "/de/%2e%2e",
      "/de/%2e%2e/secret",
      "/de/%2E%2E%2Fsecret",
      "/de/..%2fsecret",
      "/de/about/..%2f..%2fsecret",
      "/de/about%2f%2e%2e%2f%2e%2e%2fsecret",
      "/de/..%5csecret",
      "/de/..\\secret",
      "/de/..%5c..%5csecret",
      "/de/secret%00",
      "/de/%00",
      "/de/about%00/../../secret",
      "/de/about%00..%2f..%2fsecret",
      "/en/%2e%2e%2f%2e%2e%2fsecret",
      "/de/%252e%252e%252fsecret",
      "/de//..//secret",
      "/secret",
      "/de/secret",
      "/de/.%2e/secret",
      "/de/%2e./secret",
      "/de/about/%2e%2e%2f%2e%2e%2f%2e%2e%2fetc%2fpasswd",
      // Images, by path.
      "/de/images/..%2f..%2fsecret.jpg",
      "/de/images/%2e%2e",
      "/de/images/%2e%2e%2fsecret.jpg",
      "/images/%2e%2e%2f%2e%2e%2fsecret.jpg",
      "/de/images/..\\..\\secret.jpg",
      "/de/images/%00",
      "/de/images/" + uid("about/cover.jpg") + "%00",
      "/de/images/" + uid("about/cover.jpg") + "/..%2f..%2fsecret.jpg",
      // Images, by identifiers that lead out or elsewhere.
      "/de/images/" + uid("../secret.jpg"),
      "/de/images/" + uid("/../secret.jpg"),
      "/de/images/" + uid("about/../../secret.jpg"),
      "/de/images/" + uid("./../secret.jpg"),
      "/de/images/" + uid("about/./../../secret.jpg"),
      "/de/images/" + uid("about/cover.jpg/../../../secret.jpg"),
      "/de/images/" + uid("..\\secret.jpg"),
      "/de/images/" + uid("about\\..\\..\\secret.jpg"),
      "/de/images/" + uid("%2e%2e/secret.jpg"),
      "/de/images/" + uid("%2e%2e%2fsecret.jpg"),
      "/de/images/" + uid(std::string("about/cover.jpg\0/../../../secret.jpg", 37)),
      "/de/images/" + uid(std::string("../secret.jpg\0about/cover.jpg", 29)),
      "/de/images/" + uid("/etc/passwd"),
      "/de/images/" + uid(outside_jpg),
      "/de/images/" + uid("file://" + outside_jpg),
      "/de/images/" + uid(".."),
      "/de/images/" + uid("/.."),
      "/de/images/" + uid("about/.."),
      "/de/images/" + uid("//127.0.0.1/secret.jpg"),
      "/en/images/" + uid("../../../../../../../../etc/passwd"),
  };
  for (const auto& t : targets) {
    const Response res = s.raw(t);
    EXPECT_TRUE(res.status >= 300 && res.status < 500) << t << " answered " << res.status;
    EXPECT_EQ(res.body.find(kSecret), std::string::npos) << t;
    const Response last = s.follow(res);
    EXPECT_EQ(last.body.find(kSecret), std::string::npos) << t << " via " << res.Header("Location");
    EXPECT_NE(last.Header("Content-Type"), "image/jpeg") << t << " via " << res.Header("Location");
  }

  const std::string access = s.accessLog();
  std::stringstream lines(access);
  size_t seen = 0;
  for (std::string line; std::getline(lines, line); ++seen) {
    // "<status> <method> <target> HTTP/1.1"
    const auto m = line.find(' ');
    const auto t = line.find(' ', m + 1);
    const auto v = line.rfind(' ');
    ASSERT_TRUE(m != std::string::npos && t != std::string::npos && v > t) << line;
    EXPECT_TRUE(insideContent(line.substr(t + 1, v - t - 1))) << line;
  }
  EXPECT_GT(seen, 2u) << "the requests reached the WebDAV server: " << access;
}

// CR and LF (raw escapes, alone, together, before a fold) in paths that redirect or fail,
// and targets that try to make the redirect leave the site: no header is ever added and
// every Location is one printable site path.
TEST(Security, PathsNeverInjectHeadersOrRedirectOffSite) {
  Stack s({.valkey = false});
  ASSERT_TRUE(s.started) << s.log();
  const std::string cover = uid("about/cover.jpg");
  const struct {
    std::string target;
    bool redirects;
  } cases[] = {
      {"/x%0d%0aX-Injected:%20yes", true},
      {"/x%0aX-Injected:%20yes", true},
      {"/x%0dX-Injected:%20yes", true},
      {"/x%0d%0a%20X-Injected:%20yes", true},
      {"/x%0d%0a%0d%0a<html>body", true},
      {"/de//x%0d%0aX-Injected:%20yes", true},
      {"/de/a/..%0d%0aX-Injected:%20yes/../b", true},
      {"/images/" + cover + "%0d%0aX-Injected:%20yes?w=100", true},
      {"/images/" + cover + "?w=100%0d%0aX-Injected:%20yes", true},
      {"/x?%0d%0aX-Injected:%20yes", true},
      {"/x%E2%80%A8X-Injected:%20yes", true},
      {"/de/a%0d%0aX-Injected:%20yes", false},
      {"/de/images/a%0d%0aX-Injected:%20yes", false},
      {"/%2f%2fevil.example", true},
      {"/%5c%5cevil.example", true},
      {"/%2f%5cevil.example", true},
      {"//evil.example/%2e%2e", true},
      {"/de/..%2f%2fevil.example", true},
      {"/http://evil.example", true},
      {"/de/index.html%0d%0aX-Injected:%20yes", false},
  };
  for (const auto& c : cases) {
    const Response res = s.raw(c.target);
    ASSERT_NE(res.status, 0) << c.target;
    for (const auto& [name, value] : res.headers) {
      EXPECT_NE(name, "X-Injected") << c.target;
      EXPECT_NE(name, "Set-Cookie") << c.target;
      EXPECT_NE(name.find_first_of(" \t<"), 0u) << c.target << ": header line '" << name << "'";
    }
    EXPECT_FALSE(res.body.starts_with("<html>body")) << c.target << ": the header ended early";
    EXPECT_EQ(res.status >= 300 && res.status < 400, c.redirects) << c.target << " answered " << res.status;
    if (!c.redirects) continue;
    const std::string loc = res.Header("Location");
    ASSERT_TRUE(loc.starts_with('/')) << c.target << " -> " << loc;
    EXPECT_FALSE(loc.starts_with("//") || loc.starts_with("/\\")) << c.target << " -> " << loc;
    for (unsigned char ch : loc) EXPECT_TRUE(ch > 0x20 && ch < 0x7f) << c.target << " -> " << loc;
  }
}

// A page whose title and folder name hold markup, and request paths that do: the layout,
// the tiles, the links and the error pages show them escaped, never as markup.
TEST(Security, TitlesNamesAndPathsAreEscaped) {
  Stack s;
  ASSERT_TRUE(s.started) << s.log();
  const std::string title = "&lt;script&gt;alert(1)&lt;/script&gt; &#34;q&#34; &#39;a&#39; &amp; b";
  // Links carry the folder name percent-encoded, then escaped for the attribute.
  const std::string folder = "q%22t%3Cb%3E%27x&amp;y";
  const std::string page = "/de/q%22t%3Cb%3E'x&y";
  const struct {
    std::string target;
    std::vector<std::string> headers;
    int status;
    std::vector<std::string> escaped;  // each must appear
  } cases[] = {
      {"/de/",
       {},
       200,
       {"<h2 class=\"tile-title min-w-0 text-3xl font-bold text-white hover:underline text-shadow-lg\">" + title +
            "</h2>",
        "href=\"/de/" + folder + "\""}},
      {"/en/", {"HX-Request: true"}, 200, {"href=\"/en/" + folder + "\""}},
      {page,
       {},
       200,
       {"<title>" + title + " \u00b7 ", "text-shadow-lg\">" + title + "</h2>", "href=\"/en/" + folder + "\""}},
      {page, {"HX-Request: true"}, 200, {"<title>" + title + " \u00b7 "}},
      // The language links carry the requested path percent-encoded.
      {"/de/%3Cscript%3Ealert(1)%3C%5Cscript%3E", {}, 404, {"href=\"/en/%3Cscript%3Ealert%281%29%3C%5Cscript%3E\""}},
      {"/de/x%22%3E%3Cimg%20src=x%20onerror=alert(1)%3E",
       {},
       404,
       {"href=\"/en/x%22%3E%3Cimg%20src=x%20onerror=alert%281%29%3E\""}},
      {"/en/'%3E%3Csvg%20onload=alert(1)%3E",
       {"HX-Request: true"},
       404,
       {"href=\"/de/%27%3E%3Csvg%20onload=alert%281%29%3E\""}},
      {"/x%22%3E%3Cscript%3Ealert(1)%3C%5Cscript%3E",
       {},
       302,
       {"href=\"/de/x%22%3E%3Cscript%3Ealert%281%29%3C%5Cscript%3E\""}},
  };
  const std::vector<std::string> raw_forms = {"<script>alert", "q\"t<b>", "<b>'x", "x\"><img",
                                              "<img src=x",    "'><svg",  "<svg"};
  for (const auto& c : cases) {
    const Response res = s.raw(c.target, c.headers);
    ASSERT_EQ(res.status, c.status) << c.target << "\n" << s.log();
    // The rendered Markdown is the author's own HTML and may hold markup by design; every
    // other part of the answer is built from values that must arrive escaped.
    std::string outside = res.body;
    const size_t section = outside.find("<section class=\"min-w-0 max-w-6xl");
    if (section != std::string::npos) outside.erase(section, outside.find("</section>", section) - section);
    for (const auto& bad : raw_forms)
      EXPECT_EQ(outside.find(bad), std::string::npos) << c.target << " holds " << bad << ":\n" << outside;
    for (const auto& good : c.escaped)
      EXPECT_NE(res.body.find(good), std::string::npos) << c.target << " lacks " << good << ":\n" << res.body;
  }
}

// WebDAV and Valkey passwords, right and wrong, given in TEST_PW, in the user information of
// WEBDAV_URL and in VALKEY_PASSWORD: none ever shows in a log record or an answer. TEST_PW is
// the WebDAV credential; a password in the URL never replaces it.
TEST(Security, CredentialsNeverShowInLogsOrAnswers) {
  const struct {
    const char* name;
    StackOptions opts;
    bool pages_load;
  } cases[] = {
      {"right TEST_PW, right Valkey password", {.valkey_pw = Pw::right}, true},
      {"wrong TEST_PW, wrong Valkey password", {.valkey_pw = Pw::wrong, .test_pw = Pw::wrong}, false},
      {"right TEST_PW, wrong Valkey password", {.valkey_pw = Pw::wrong}, true},
      {"right TEST_PW, wrong password in the URL", {.url_pw = Pw::wrong}, true},
      {"right password in the URL alone", {.test_pw = Pw::none, .url_pw = Pw::right}, false},
      {"wrong password in the URL and TEST_PW, no Valkey",
       {.valkey = false, .test_pw = Pw::wrong, .url_pw = Pw::wrong},
       false},
  };
  for (const auto& c : cases) {
    Stack s(c.opts);
    ASSERT_TRUE(s.started) << c.name << "\n" << s.log();
    std::string answers;
    const std::vector<std::pair<std::string, std::vector<std::string>>> requests = {
        {"/de/", {}},
        {"/de/about", {}},
        {"/de/about", {"HX-Request: true"}},
        {"/de/missing", {}},
        {"/de/images/" + uid("about/cover.jpg") + "?w=100", {}},
        {"/de/images/" + uid("about/none.jpg"), {}},
        {"/de/images/!!bad?w=x", {}},
        {"/x", {}},
        {"/css/output.css", {}},
    };
    for (const auto& [target, headers] : requests) {
      const Response res = s.raw(target, headers);
      if (target == "/de/about") {
        EXPECT_EQ(res.status == 200, c.pages_load) << c.name << ": " << res.status;
      }
      for (const auto& [name, value] : res.headers) answers += name + ": " + value + "\n";
      answers += res.body;
    }
    s.site->Stop();
    const std::string log = s.log();
    ASSERT_FALSE(log.empty()) << c.name;
    for (const auto& secret : s.secrets) {
      EXPECT_EQ(log.find(secret), std::string::npos) << c.name << ": " << secret << " in the log:\n" << log;
      EXPECT_EQ(answers.find(secret), std::string::npos) << c.name << ": " << secret << " in an answer";
    }
    if (c.opts.url_pw != Pw::none) {
      EXPECT_EQ(log.find("test:"), std::string::npos) << c.name << ":\n" << log;
    }
  }
}

// Requests whose body framing two parties could read differently are refused with 400 and
// the connection closed, so the request hidden behind them is never answered; the server
// then answers the next connection.
TEST(Security, SmugglingProbesAreRefused) {
  Stack s({.valkey = false});
  ASSERT_TRUE(s.started) << s.log();
  const std::string hidden = "GET /robots.txt HTTP/1.1\r\nHost: x\r\n\r\n";
  const struct {
    const char* name;
    std::string head;
    std::string body;
  } cases[] = {
      {"Content-Length with Transfer-Encoding",
       "POST /de/ HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\nTransfer-Encoding: chunked\r\n", "0\r\n\r\n"},
      {"Transfer-Encoding with Content-Length",
       "POST /de/ HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\nContent-Length: 5\r\n", "0\r\n\r\n"},
      {"two different Content-Lengths", "POST /de/ HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\nContent-Length: 6\r\n",
       "hello!"},
      {"two lengths in one field", "POST /de/ HTTP/1.1\r\nHost: x\r\nContent-Length: 5, 6\r\n", "hello!"},
      {"signed Content-Length", "POST /de/ HTTP/1.1\r\nHost: x\r\nContent-Length: +5\r\n", "hello"},
      {"hexadecimal Content-Length", "POST /de/ HTTP/1.1\r\nHost: x\r\nContent-Length: 0x5\r\n", "hello"},
      {"Transfer-Encoding: chunked twice",
       "POST /de/ HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n", "0\r\n\r\n"},
      {"chunked listed twice", "POST /de/ HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked, chunked\r\n", "0\r\n\r\n"},
      {"chunked not last", "POST /de/ HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked, identity\r\n", "0\r\n\r\n"},
      {"Transfer-Encoding on HTTP/1.0", "POST /de/ HTTP/1.0\r\nHost: x\r\nTransfer-Encoding: chunked\r\n", "0\r\n\r\n"},
      {"Transfer-Encoding folded", "POST /de/ HTTP/1.1\r\nHost: x\r\nTransfer-Encoding:\r\n chunked\r\n", "0\r\n\r\n"},
      {"Transfer-Encoding value folded on",
       "POST /de/ HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\tidentity\r\n", "0\r\n\r\n"},
      {"obs-fold in another field", "GET /de/ HTTP/1.1\r\nHost: x\r\nX-Long: a\r\n b\r\n", ""},
      {"obs-fold with a tab", "GET /de/ HTTP/1.1\r\nHost: x\r\nAccept-Language: en\r\n\tde\r\n", ""},
      {"space before the colon", "POST /de/ HTTP/1.1\r\nHost: x\r\nTransfer-Encoding : chunked\r\n", "0\r\n\r\n"},
      {"field line starting with a space", "POST /de/ HTTP/1.1\r\n Transfer-Encoding: chunked\r\nHost: x\r\n",
       "0\r\n\r\n"},
  };
  for (const auto& c : cases) {
    const Response res = Raw(s.port, c.head + "\r\n" + c.body + hidden, false, 5s);
    EXPECT_EQ(res.status, 400) << c.name << ": " << res.body;
    EXPECT_FALSE(res.timed_out) << c.name << ": the connection stayed open";
    EXPECT_EQ(res.body.find("HTTP/1."), std::string::npos) << c.name << ": the hidden request was answered";
    EXPECT_EQ(Request(s.port, "GET", "/robots.txt").status, 200) << c.name << ": no answer afterwards";
  }
  EXPECT_EQ(s.site->Wait(0ms), -1) << "the server is still running";
  EXPECT_EQ(count(s.log(), "handler failed"), 0u) << s.log();
}

}  // namespace
}  // namespace davsite::integration
