// The whole site over a real WebDAV folder (Apache) with and without a real Valkey
// (redis-server): home page, content pages, htmx partials, failures and images.
#include <gtest/gtest.h>

#include <hiredis/hiredis.h>

#include <algorithm>
#include <filesystem>
// g++ 12 reports a false -Wmaybe-uninitialized inside libstdc++'s regex compiler
// (a state's std::function member) when building with the sanitizers.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <regex>
#include <sstream>
#pragma GCC diagnostic pop
#include <thread>

#include "components/images/helpers.h"
#include "imaging/encode_jpeg.h"
#include "imaging/image.h"
#include "site_process.h"
#include "support/dav_servers.h"
#include "support/http_client.h"
#include "support/process.h"
#include "support/servers.h"

namespace davsite::integration {
namespace {

using namespace testsupport;

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Runs the real server as a separate process against real WebDAV servers and judges it from
// outside, by its HTTP answers, log, metrics and the keys it leaves in Redis. A test fills a
// temporary content folder, starts the WebDAV server and, where wanted, Redis, then starts the
// site and waits for its port before the first request. Stack does this for most tests, while the
// wrong-password and server-table tests build the same parts by hand. The regex helpers cut
// titles, links and image identifiers out of the markup and turn identifiers back into paths, so
// expectations can name files. The log reaches its file separately from the answers, so checks on
// it wait for the text first.
std::string jpeg(int w, int h, uint8_t shade) {
  auto img = imaging::Image::Allocate(w, h);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      // Four bytes per pixel and no gap between rows: with w = 400, pixel (10, 2) starts at (2 *
      // 400 + 10) * 4 = 3240. The cast makes the product a size_t instead of an int.
      uint8_t* p = img.data() + (static_cast<size_t>(y) * w + x) * 4;
      // Multiply before dividing, or the integer division x / w would give 0 for the whole row.
      // With w = 400 the last column gets 399 * 255 / 400 = 254.
      p[0] = static_cast<uint8_t>(x * 255 / w);
      p[1] = static_cast<uint8_t>(y * 255 / h);
      // The same for each pixel, so equal arguments give equal pictures and another shade gives a
      // different one.
      p[2] = shade;
      p[3] = 255;
    }
  }
  // The result is dereferenced unchecked, so the encoding must have succeeded.
  return *imaging::EncodeJPEG(img, 90);
}

// A content folder with the cases the site must handle.
void makeContent(const fs::path& root) {
  // The title needs HTML escaping wherever it is shown. The image link is percent-encoded and
  // relative, and must lead to the file "sea view.jpg" written below.
  testsupport::WriteFile(root / "about" / "index.md",
                         "# About <&> us\n\nHello ![Sea](.attachments.12/sea%20view.jpg) and [x](other).\n");
  // The English text of the same folder: /en pages show "About EN" while /de pages keep the title
  // from index.md.
  testsupport::WriteFile(root / "about" / "index.en.md", "# About EN\n\nEnglish text.\n");
  testsupport::WriteFile(root / "about" / "cover.jpg", jpeg(400, 300, 10));
  // Same arguments as cover.jpg on purpose: the image test expects both paths to share one stored
  // rendition, which needs identical bytes. Change the two together.
  testsupport::WriteFile(root / "about" / ".attachments.12" / "sea view.jpg", jpeg(400, 300, 10));
  // The text is not named index.md here, and its raw HTML must come through unescaped.
  testsupport::WriteFile(root / "work" / "text.md", "# Work\n\n<div class=\"raw\">raw</div>\n");
  testsupport::WriteFile(root / "work" / "cover.jpg", jpeg(200, 100, 200));
  // Without a heading there is no title: the home page leaves the folder out and a direct request
  // answers 500.
  testsupport::WriteFile(root / "notitle" / "index.md", "no title here\n");
  // The leading underscore keeps a folder off the home page, though it still answers when asked
  // for by name.
  testsupport::WriteFile(root / "_hidden" / "index.md", "# Hidden\n");
  // A plain file among the page folders, which the site logs as a path it could not open while it
  // still serves the home page.
  testsupport::WriteFile(root / "notes.txt", "not a page\n");
  testsupport::WriteFile(root / "docs" / "index.md", "# Docs\n");
  // An existing file that is no image, for the 500 case of the image test.
  testsupport::WriteFile(root / "docs" / "readme.txt", "text\n");
  // Trailing spaces and a carriage return end the heading line, so a title taken over as it stands
  // would carry them into the title element.
  testsupport::WriteFile(root / "crlf" / "index.md", "# Written on Windows  \r\n\r\nText.\r\n");
}

// Returns the site's brand as the page's header shows it.
std::string brandOf(const std::string& html) {
  // The text is returned still escaped, up to the next tag, and "?" stands for a page without a
  // brand. The static regex is compiled on the first call and reused.
  static const std::regex brand("id=\"brand\"[^>]*>([^<]*)</a>");
  std::smatch m;
  return std::regex_search(html, m, brand) ? m[1].str() : "?";
}

// Returns the text of the page's title element.
std::string titleOf(const std::string& html) {
  // Entities are not decoded, so expected titles are written in escaped form, such as "About
  // &lt;&amp;&gt; us".
  static const std::regex title("<title>([^<]*)</title>");
  std::smatch m;
  return std::regex_search(html, m, title) ? m[1].str() : "?";
}

// One running site with its own content, WebDAV server, logs and optional Redis, so tests share no
// state. gtest's fatal assertions cannot be used in a constructor, so the outcome goes to started,
// which a test must assert before it sends requests.
struct Stack {
  explicit Stack(bool with_valkey) {
    makeContent(content.path());
    password = testsupport::RandomPassword();
    dav = std::make_unique<testsupport::ApacheDav>(content.path(), password);
    started = dav->Start();
    // The site gets a cache address in both modes. Without Valkey it is one where this fixture
    // starts nothing, so those runs also show that pages do not depend on the cache.
    std::string valkey_addr = "127.0.0.1:9";
    if (with_valkey) {
      redis = std::make_unique<testsupport::RedisServer>();
      // Redis is not started once the WebDAV server has failed, and started stays false from then
      // on.
      started = started && redis->Start();
      valkey_addr = redis->addr();
    }
    metrics_port = FreePort();
    // StartSite fills in port before it returns, so the wait below already has the right number.
    site = StartSite({{"WEBDAV_URL", dav->url()},
                      {"TEST_PW", password},
                      {"VALKEY_ADDR", valkey_addr},
                      {"METRICS_ADDR", "127.0.0.1:" + std::to_string(metrics_port)}},
                     logs.path(), &port);
    // Both listeners must be open, as tests read pages and metrics. After an earlier failure the
    // waits, up to 15 seconds each, are skipped.
    started = started && WaitForPort(port, 15s) && WaitForPort(metrics_port, 15s);
  }
  std::string log() const { return ReadSettled(logs.path() / "stderr"); }
  std::string out() const { return ReadSettled(logs.path() / "stdout"); }
  // Waits until the log holds text; returns false when it never does.
  bool awaitLog(const std::string& text) const { return AwaitText(logs.path() / "stderr", text, 10s); }
  // Each header is one whole line, such as "HX-Request: true".
  Response get(const std::string& target, std::vector<std::string> headers = {}) const {
    return Request(port, "GET", target, headers);
  }
  // The value of one series of the metrics listener (-1 when it is missing).
  double metric(const std::string& series) const {
    // Fetches the metrics page anew on each call, so two calls around a request show what it
    // changed. The series is named with its labels.
    return MetricSample(Request(metrics_port, "GET", "/metrics").body, series);
  }
  // Sends one command to redis and returns the integer reply (-100 on failure).
  long long redisInt(const std::string& cmd, const std::string& key) const {
    // A new connection for each call, so the helper also works after Redis was stopped and started
    // again. It needs a Stack built with Valkey, otherwise redis is null.
    redisContext* c = redisConnect("127.0.0.1", redis->port());
    // hiredis sends each %s as one argument, so a key with spaces stays whole.
    auto* r = static_cast<redisReply*>(redisCommand(c, "%s %s", cmd.c_str(), key.c_str()));
    // -100 cannot be mistaken for an answer: TTL uses -1 and -2 for its special cases and DEL
    // returns a count from 0 up.
    const long long v = r && r->type == REDIS_REPLY_INTEGER ? r->integer : -100;
    if (r) freeReplyObject(r);
    redisFree(c);
    return v;
  }
  // An empty result can mean that nothing matched or that the command failed, so a test that needs
  // keys has to check for them first.
  std::vector<std::string> redisKeys(const std::string& pattern) const {
    redisContext* c = redisConnect("127.0.0.1", redis->port());
    auto* r = static_cast<redisReply*>(redisCommand(c, "KEYS %s", pattern.c_str()));
    std::vector<std::string> keys;
    // Built with the reply's length, so a key holding a zero byte is not cut short.
    for (size_t i = 0; r && i < r->elements; ++i) keys.emplace_back(r->element[i]->str, r->element[i]->len);
    if (r) freeReplyObject(r);
    redisFree(c);
    return keys;
  }

  // Members are destroyed in reverse order: the site goes before the servers it talks to, and the
  // folders go last, after the processes that use them. Keep this order when adding members.
  testsupport::TempDir content{"davsite-content"};
  testsupport::TempDir logs{"davsite-logs"};
  std::string password;
  std::unique_ptr<testsupport::ApacheDav> dav;
  std::unique_ptr<testsupport::RedisServer> redis;
  std::unique_ptr<Process> site;
  int port = 0;
  int metrics_port = 0;
  bool started = false;
};

// Replaces every image identifier in html by "{path}" so the markup can be compared.
std::string decodeImageIDs(const std::string& html) {
  // The match ends at the first character outside the identifier alphabet, so a query stays in the
  // text: "/images/ID?w=100" becomes "/images/{path}?w=100".
  static const std::regex id("/images/([A-Za-z0-9_-]+)");
  std::string out;
  auto it = std::sregex_iterator(html.begin(), html.end(), id);
  size_t last = 0;
  for (; it != std::sregex_iterator(); ++it) {
    // Copies the text between the previous match and this one. After a match at 10 with length 20,
    // last is 30 and the next copy starts there.
    out += html.substr(last, static_cast<size_t>(it->position()) - last);
    // An identifier that does not decode shows as "{?}" and so fails the comparison visibly.
    auto path = images::PathFromUID((*it)[1].str());
    out += "/images/{" + (path ? *path : "?") + "}";
    last = static_cast<size_t>(it->position() + it->length());
  }
  // Adds what follows the last match, which is the whole input when there was none.
  return out + html.substr(last);
}

// The parameter says whether the site gets a real Valkey. The same expectations hold in both
// modes, so the cache must not change what a visitor sees.
class Site : public ::testing::TestWithParam<bool> {};

TEST_P(Site, HomeListsPagesInOrderAndSkipsBrokenOnes) {
  Stack s(GetParam());
  ASSERT_TRUE(s.started) << s.log();
  auto home = s.get("/de/");
  ASSERT_EQ(home.status, 200) << s.log();
  EXPECT_EQ(home.Header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(home.Header("Cache-Control"), "public, max-age=45");
  const std::string html = decodeImageIDs(home.body);
  EXPECT_TRUE(html.starts_with("<!doctype html><html lang=\"de\"><head><meta charset=\"UTF-8\">")) << html;
  // With no page title in front, both helpers must find the same text.
  EXPECT_EQ(titleOf(html), brandOf(html)) << "the home page's title is the brand alone";
  EXPECT_NE(
      html.find(
          "<a href=\"/de\" hreflang=\"de\" data-no-translate class=\"text-white hover:underline uppercase\" "
          "aria-current=\"page\">de</a>"
          "<a href=\"/en\" hreflang=\"en\" data-no-translate class=\"text-white hover:underline uppercase\">en</a>"),
      std::string::npos)
      << html;
  // Covers found through the listing have a path with a leading slash, unlike images linked from a
  // page's text, which start with the folder name.
  EXPECT_NE(html.find("<div class=\"grid grid-cols-1 grid-rows-1\"><img src=\"/images/{/about/cover.jpg}\""),
            std::string::npos)
      << html;
  EXPECT_NE(
      html.find("<a class=\"flex items-center justify-center h-full px-4\" href=\"/de/about\" preload=\"mouseover\">"
                "<h2 class=\"tile-title min-w-0 text-3xl font-bold text-white hover:underline text-shadow-lg\">About "
                "&lt;&amp;&gt; us</h2></a>"),
      std::string::npos)
      << html;
  // This folder has no cover, so its tile is checked by its link alone and not by the full markup
  // of a tile with a picture.
  EXPECT_NE(html.find("href=\"/de/docs\" preload"), std::string::npos);
  EXPECT_EQ(html.find("notitle"), std::string::npos);
  EXPECT_EQ(html.find("Hidden"), std::string::npos);
  // The answer can arrive before its log lines are in the file, so wait for one of them before
  // reading the whole log.
  EXPECT_TRUE(s.awaitLog("ERROR could not open path path=notitle"));
  const std::string log = s.log();
  EXPECT_NE(log.find("ERROR could not open path path=notes.txt"), std::string::npos) << log;
  EXPECT_NE(log.find("ERROR could not open path path=notitle err=\"mal formed input: no matches for title\""),
            std::string::npos)
      << log;
  EXPECT_NE(s.out().find("layout:  true\n"), std::string::npos);

  auto en = s.get("/en");
  EXPECT_NE(en.body.find("<html lang=\"en\">"), std::string::npos);
  EXPECT_NE(en.body.find("href=\"/en/about\" preload=\"mouseover\"><h2 class=\"tile-title min-w-0 text-3xl font-bold "
                         "text-white hover:underline text-shadow-lg\">About EN</h2>"),
            std::string::npos)
      << en.body;
}

TEST_P(Site, ContentPagesAndPartials) {
  Stack s(GetParam());
  ASSERT_TRUE(s.started) << s.log();
  auto page = s.get("/de/about/");
  // The trailing slash is accepted: "/de/about/" answers like "/de/about".
  ASSERT_EQ(page.status, 200) << s.log();
  const std::string html = decodeImageIDs(page.body);
  EXPECT_NE(html.find("text-3xl font-bold text-shadow-lg\">About "
                      "&lt;&amp;&gt; us</h2>"),
            std::string::npos)
      << html;
  // The heading's id is made from its words alone: "About <&> us" gives "about-us".
  EXPECT_NE(html.find("prose prose-invert text-left md:text-justify\"><h1 id=\"about-us\">About "
                      "&lt;&amp;&gt; us</h1>"),
            std::string::npos)
      << html;
  EXPECT_NE(html.find("src=\"/images/{about/.attachments.12/sea view.jpg}\" alt=\"Sea\" />"), std::string::npos)
      << html;
  // The width stands twice in each srcset entry, as the query the server scales by and as the
  // descriptor the browser chooses by.
  EXPECT_NE(html.find("srcset=\"/images/{about/.attachments.12/sea view.jpg}?w=100 100w, "), std::string::npos) << html;
  EXPECT_NE(html.find("<a href=\"other\" target=\"_blank\">x</a>"), std::string::npos) << html;

  EXPECT_EQ(titleOf(page.body), "About &lt;&amp;&gt; us \u00b7 " + brandOf(page.body));

  // With this header the answer is a fragment, not a document: the title first, then the language
  // links and footer marked for an out-of-band swap, then the page itself. The layout around it
  // stays in the browser, so these parts have to travel along.
  auto partial = s.get("/de/work", {"HX-Request: true"});
  ASSERT_EQ(partial.status, 200);
  EXPECT_TRUE(partial.body.starts_with("<title>Work \u00b7 " + brandOf(page.body) + "</title>")) << partial.body;
  EXPECT_NE(partial.body.find("<nav class=\"flex gap-2 p-2\" id=\"languages\" hx-swap-oob=\"true\">"
                              "<a href=\"/de/work\" hreflang=\"de\""),
            std::string::npos)
      << partial.body;
  EXPECT_NE(partial.body.find("</nav><footer id=\"site-footer\" class=\"site-footer\" hx-swap-oob=\"true\"></footer>"
                              "<div class=\"grid grid-cols-1 grid-rows-1\">"),
            std::string::npos)
      << partial.body;
  EXPECT_EQ(partial.body.find("<html"), std::string::npos);
  EXPECT_NE(partial.body.find("<div class=\"raw\">raw</div>"), std::string::npos);

  // HEAD gives the status of the GET but no body.
  auto head = Request(s.port, "HEAD", "/de/");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.body, "");

  // A title captured with the line's carriage return and spaces: trimmed for the title element.
  auto crlf = s.get("/de/crlf");
  ASSERT_EQ(crlf.status, 200);
  EXPECT_EQ(titleOf(crlf.body), "Written on Windows \u00b7 " + brandOf(crlf.body));

  EXPECT_EQ(s.get("/de/_hidden").status, 200) << "hidden pages still render by name";
  // The folder exists, but a page path has one level, so anything below it is a missing page.
  EXPECT_EQ(s.get("/de/about/extra").status, 404);
}

TEST_P(Site, MissingAndBrokenPagesAnswerInsideTheLayout) {
  Stack s(GetParam());
  ASSERT_TRUE(s.started) << s.log();
  // One row per request. document tells a full page from an htmx fragment, title is expected
  // without the brand, and text is a piece of the body in the language of the path.
  const struct {
    std::string target;
    std::vector<std::string> headers;
    int status;
    bool document;
    std::string title;
    std::string text;
  } cases[] = {
      {"/de/missing", {}, 404, true, "Seite nicht gefunden", "<a href=\"/de\">Zur Startseite</a>"},
      {"/en/missing", {}, 404, true, "Page not found", "<a href=\"/en\">Back to the home page</a>"},
      {"/de/missing", {"HX-Request: true"}, 404, false, "Seite nicht gefunden", "<a href=\"/de\">Zur Startseite</a>"},
      {"/de/images", {}, 404, true, "Seite nicht gefunden", "<h1>Seite nicht gefunden</h1>"},
      // Longer than any file name: WebDAV refuses it (403) instead of looking for it.
      {"/de/" + std::string(600, 'a'), {}, 404, true, "Seite nicht gefunden", "<h1>Seite nicht gefunden</h1>"},
      {"/de/notitle", {}, 500, true, "Seite nicht verfügbar", "<p>Diese Seite konnte nicht geladen werden.</p>"},
      {"/en/notitle", {"HX-Request: true"}, 500, false, "Page unavailable", "<p>This page could not be loaded.</p>"},
  };
  for (const auto& c : cases) {
    // Shortens the label, so the row with 600 letters does not flood a failure message.
    const std::string what = c.target.substr(0, 40) + (c.headers.empty() ? "" : " (htmx)");
    auto res = s.get(c.target, c.headers);
    EXPECT_EQ(res.status, c.status) << what;
    EXPECT_EQ(res.Header("Content-Type"), "text/html; charset=utf-8") << what;
    // A missing page stays missing for a while; a failure may be gone with the next request.
    EXPECT_EQ(res.Header("Cache-Control"), c.status == 404 ? "public, max-age=45" : "no-store") << what;
    // Both sides are compared as booleans, so a row fails when a fragment brings a layout as well
    // as when a document lacks one.
    EXPECT_EQ(res.body.starts_with("<!doctype html>"), c.document) << what << ": " << res.body;
    EXPECT_EQ(res.body.starts_with("<title>"), !c.document) << what;
    EXPECT_EQ(titleOf(res.body), c.title + " \u00b7 " + brandOf(res.body)) << what;
    EXPECT_NE(res.body.find(c.text), std::string::npos) << what << ": " << res.body;
    // The closing tags show that a failed page still ends as a complete document, with an empty
    // footer.
    EXPECT_EQ(res.body.ends_with("</main><footer id=\"site-footer\" class=\"site-footer\"></footer></body></html>"),
              c.document)
        << what;
  }
  EXPECT_EQ(Request(s.port, "HEAD", "/de/missing").status, 404);
}

TEST_P(Site, ImagesAreScaledAndAnswered) {
  Stack s(GetParam());
  ASSERT_TRUE(s.started) << s.log();
  const std::string cover = *images::UIDFromPath("/about/cover.jpg");
  // An image address without a language is redirected to the German one, and the query must
  // survive or the width would be lost.
  auto redirect = s.get("/images/" + cover + "?w=100");
  EXPECT_EQ(redirect.status, 302);
  EXPECT_EQ(redirect.Header("Location"), "/de/images/" + cover + "?w=100");

  auto img = s.get("/de/images/" + cover + "?w=100");
  ASSERT_EQ(img.status, 200) << s.log();
  EXPECT_EQ(img.Header("Content-Type"), "image/jpeg");
  // FF D8 is the marker that begins a JPEG file.
  EXPECT_TRUE(img.body.starts_with("\xFF\xD8"));
  EXPECT_EQ(img.Header("Cache-Control"), "public, max-age=45");

  // Each row fails on a number: the first has two bad ones and reports h, the second is too large
  // for a 64-bit integer, the third has a fraction.
  const struct {
    std::string query;
    const char* message;
  } bad[] = {
      {"h=abc&w=xyz", "failed to parse query parameter 'h': not an int"},
      {"w=99999999999999999999", "failed to parse query parameter 'w': not an int"},
      {"q=1.5", "failed to parse query parameter 'q': not an int"},
  };
  for (const auto& c : bad) {
    // The identifier is bad as well, yet the answer is 400 and not 404: the query is checked
    // before the identifier.
    auto res = s.get("/de/images/!!bad?" + c.query);
    EXPECT_EQ(res.status, 400) << c.query;
    EXPECT_EQ(res.Header("Content-Type"), "application/json");
    EXPECT_EQ(res.body, std::string("{\"type\":\"VALIDATION\",\"message\":\"") + c.message + "\"}\n");
  }
  // An empty w counts as not given, and %2B decodes to a plus sign, so h is read from "+300".
  EXPECT_EQ(s.get("/de/images/" + cover + "?w=&h=%2B300").status, 200);

  // Resolved, this path would lead to an existing cover. It must answer 404 all the same, because
  // of the ".." in it.
  const std::string dotdot = *images::UIDFromPath("about/../about/cover.jpg");
  const std::string text = *images::UIDFromPath("/docs/readme.txt");
  // An identifier that names no file is the client's mistake (404); a file that is no
  // image is the server's trouble (500).
  const struct {
    std::string uid;
    int status;
  } failing[] = {
      {"not-base64!", 404}, {"AAAA", 404}, {dotdot, 404}, {*images::UIDFromPath("/about/none.jpg"), 404}, {text, 500},
  };
  for (const auto& c : failing) {
    auto res = s.get("/de/images/" + c.uid);
    EXPECT_EQ(res.status, c.status) << c.uid;
    EXPECT_EQ(res.body, "") << c.uid;
  }
  // The level follows the status: a file that is no image is logged as an error, while identifiers
  // that give no path appear at DEBUG and must not show up as errors.
  EXPECT_TRUE(s.awaitLog("ERROR error wile serving image err=\"not an image\" uid=" + text)) << s.log();
  EXPECT_NE(s.log().find("DEBUG error wile serving image err=\"could not get path: "), std::string::npos) << s.log();
  EXPECT_EQ(s.log().find("ERROR error wile serving image err=\"could not get path: "), std::string::npos) << s.log();

  // redis is null in the uncached runs, so the key checks must stay inside this branch.
  if (GetParam()) {
    // A miss stores the rendition for 48 hours; equal bytes under another path share it.
    const auto keys = s.redisKeys("img:*");
    ASSERT_FALSE(keys.empty());
    for (const auto& k : keys) {
      // Four characters for "img:" and 22 for the rest, so the length does not depend on the path
      // or the options.
      EXPECT_EQ(k.size(), 26u);
      const long long ttl = s.redisInt("TTL", k);
      // 48 hours are 172800 seconds, the upper bound below. The lower one leaves nearly 100
      // seconds between storing the key and asking.
      EXPECT_GT(ttl, 172700);
      EXPECT_LE(ttl, 172800);
    }
    // Counted before the second path is requested, so the check at the end sees whether that
    // request added a rendition.
    const size_t before = s.redisKeys("img:*").size();
    const std::string attachment = *images::UIDFromPath("about/.attachments.12/sea view.jpg");
    auto twin = s.get("/de/images/" + attachment + "?w=100");
    EXPECT_EQ(twin.status, 200);
    EXPECT_EQ(twin.body, img.body);
    EXPECT_EQ(s.redisKeys("img:*").size(), before) << "same bytes, same options: one rendition";
  }
}

// One site process lives through the whole test: first with Valkey, then without it, then with it
// again. No step restarts the site.
TEST(SiteDegraded, ServesThroughALostAndReturningValkey) {
  Stack s(true);
  ASSERT_TRUE(s.started) << s.log();
  ASSERT_EQ(s.get("/de/about").status, 200);
  s.redis->Stop();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(s.get("/de/about").status, 200) << "answered from WebDAV while Valkey is gone";
  // The site keeps the address it got at its start, so Redis has to come back on the same one.
  ASSERT_TRUE(s.redis->Start());
  EXPECT_EQ(s.get("/de/about").status, 200);
  // The cache fills again once the client's backoff after the failed dials ends.
  EXPECT_TRUE(Eventually([&] { return s.get("/de/").status == 200 && !s.redisKeys("webdav:*").empty(); },
                         std::chrono::seconds(10)))
      << "the cache fills again once Valkey is back";
  // A wait of zero only asks for the state: -1 means that the process has not ended.
  EXPECT_EQ(s.site->Wait(std::chrono::milliseconds(0)), -1) << "the server is still running";
}

// The log lines written after the first `from` bytes of log, without their time and with
// durations blanked.
std::vector<std::string> linesAfter(const std::string& log, std::size_t from) {
  static const std::regex duration(" duration=[^ ]*");
  std::vector<std::string> lines;
  std::istringstream in(log.substr(from));
  // The first 20 characters of a line hold the time. substr throws on a shorter line, so from must
  // be the start of a record and not a point inside one.
  for (std::string line; std::getline(in, line);) lines.push_back(std::regex_replace(line.substr(20), duration, ""));
  return lines;
}

// A page given again from its kept answer is the answer made, with the same entity tag and
// the same log lines; a change in Valkey by another client ends the reuse, and the next
// request shows the edited page.
TEST(SiteKeptAnswers, AreTheAnswersMadeUntilValkeyChanges) {
  Stack s(true);
  ASSERT_TRUE(s.started) << s.log();
  const std::string reused = R"(davsite_page_answers_total{how="reused"})";
  Response made;
  // Counts the requests sent, so that the log can later be waited on until it holds that many
  // records.
  std::size_t sent = 0;
  // Asks for the page until the metric reports a reuse, at most 50 times, since the first answers
  // may still be made afresh.
  for (; sent < 50 && s.metric(reused) < 1; ++sent) made = s.get("/de/about");
  const double before = s.metric(reused);
  ASSERT_GE(before, 1) << s.log();

  // The request records come to the file a moment after the answers: wait for each one.
  const auto requests = [&] {
    const std::string log = s.log();
    std::size_t n = 0;
    // The search resumes one character after the last hit, so no record is counted twice.
    for (auto at = log.find(" request method="); at != std::string::npos; at = log.find(" request method=", at + 1))
      ++n;
    return n;
  };
  // Waits until n requests are recorded and returns the log. On a timeout it marks the test as
  // failed but still returns what there is.
  const auto logAfter = [&](std::size_t n) {
    EXPECT_TRUE(testsupport::Eventually([&] { return requests() >= n; }, 10s));
    return s.log();
  };
  // The log's size marks where the next request's lines begin. If at is 1000 and next is 1600,
  // bytes 1000 to 1599 belong to the first request and those from 1600 on to the second.
  std::size_t at = logAfter(sent).size();
  // Both compared requests send the same header, so that encoding cannot make their bodies or tags
  // differ.
  made = s.get("/de/about", {"Accept-Encoding: br"});
  std::size_t next = logAfter(sent + 1).size();
  const auto again = s.get("/de/about", {"Accept-Encoding: br"});
  logAfter(sent + 2);
  // Both requests count as reuses, the first one included, since the answer was already kept when
  // the loop above ended.
  EXPECT_EQ(s.metric(reused), before + 2);
  EXPECT_EQ(again.body, made.body);
  EXPECT_FALSE(again.Header("Etag").empty());
  EXPECT_EQ(again.Header("Etag"), made.Header("Etag"));
  const std::string log = s.log();
  // Cut at next, so the second request's lines do not slip into the first list.
  const auto first = linesAfter(log.substr(0, next), at);
  EXPECT_EQ(linesAfter(log, next), first);
  // Guards the comparison above, which two empty lists would pass.
  EXPECT_GE(first.size(), 5u);

  WriteFile(s.content.path() / "about" / "index.md", "# Edited\n\nNew text.\n");
  // Removes the cached WebDAV data over a connection of the test's own. A result of 1 means that
  // the key was still there and this command deleted it.
  for (const std::string& key : s.redisKeys("webdav:*")) EXPECT_EQ(s.redisInt("DEL", key), 1);
  bool edited = false;
  // Polls up to 100 times with 20 ms between tries, so about two seconds besides the requests
  // themselves.
  for (int i = 0; i < 100 && !edited; ++i) {
    edited = s.get("/de/about").body.find("New text.") != std::string::npos;
    if (!edited) std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(edited) << s.log();
}

// Runs each Site test twice; the names make the mode readable in the test output.
INSTANTIATE_TEST_SUITE_P(WithAndWithoutValkey, Site, ::testing::Values(true, false),
                         [](const auto& p) { return p.param ? "Valkey" : "Uncached"; });

// A wrong password shows at start, also with rclone, which answers OPTIONS without looking at
// the credentials, and again (once) when requests are refused.
TEST(SiteWrongPassword, IsVisibleInTheLog) {
  testsupport::TempDir content{"davsite-content"};
  testsupport::TempDir logs{"davsite-logs"};
  makeContent(content.path());
  // Built without Stack, which hands the site the same password as its server.
  RcloneDav dav(content.path(), "right-password");
  ASSERT_TRUE(dav.Start());
  int port = 0;
  auto site = StartSite({{"WEBDAV_URL", dav.url()},
                         {"TEST_PW", "wrong-password"},
                         {"VALKEY_ADDR", "127.0.0.1:" + std::to_string(FreePort())}},
                        logs.path(), &port);
  ASSERT_TRUE(WaitForPort(port, 15s));
  // The site listens in spite of the failed login and answers 500. Three requests are sent so that
  // the single record expected below means something.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Request(port, "GET", "/de/").status, 500);
  const std::string log = ReadSettled(logs.path() / "stderr");
  EXPECT_NE(log.find("ERROR could not connect webdavClient err=\"Connect " + dav.url() + "/: 401\""), std::string::npos)
      << log;
  std::size_t records = 0;
  // The first search needs the server's address, the later ones take any refused request, so a
  // repeat for another address would be counted too.
  for (std::size_t at = log.find("ERROR webdav refused access status=401 url=" + dav.url() + " ");
       at != std::string::npos; at = log.find("ERROR webdav refused access", at + 1)) {
    ++records;
  }
  EXPECT_EQ(records, 1u) << log;
  // The password must not reach the log, not even when it is the cause of the error.
  EXPECT_EQ(log.find("wrong-password"), std::string::npos) << log;
}

// The folder names a site owner may pick that need escaping in every URL, and their titles.
const std::string kSpecialFolder =
    "B\xC3\xA4r Stra\xC3\x9F"
    "e 50% + mehr";
// Left unescaped in a link, "#" would start a fragment and "?" a query, and "%" would be read as
// the start of an escape.
const std::string kOddFolder = "50% + mehr#1?";

// The content of the interoperability table: the cases above plus names with spaces, "%",
// "+", "#" and "?", a page only in English and a draft.
void makeInteropContent(const fs::path& root) {
  makeContent(root);
  // The literal is split before the "e" because e is a hex digit: "\x9Fe" would be read as one
  // escape and not as a byte and a letter.
  testsupport::WriteFile(root / kSpecialFolder / "index.md",
                         "# B\xC3\xA4r Stra\xC3\x9F"
                         "e\n\n![Foto](.attachments/foto%20mit%20leer.jpg)\n");
  testsupport::WriteFile(root / kSpecialFolder / "Titel Bild.jpg", jpeg(500, 300, 90));
  testsupport::WriteFile(root / kSpecialFolder / ".attachments" / "foto mit leer.jpg", jpeg(600, 400, 140));
  testsupport::WriteFile(root / kOddFolder / "index.md", "# Sonderzeichen\n");
  // With index.en.md alone the folder belongs on the English home page but not on the German one.
  testsupport::WriteFile(root / "englishonly" / "index.en.md", "# Only English\n");
  testsupport::WriteFile(root / "_draft" / "index.md", "# Draft\n");
}

// Returns the image identifiers of html in order.
std::vector<std::string> imageIDs(const std::string& html) {
  // Looks at src and not at srcset, so an image with several widths is returned once. The quote
  // must follow the identifier directly.
  static const std::regex id("src=\"/images/([A-Za-z0-9_-]+)\"");
  std::vector<std::string> ids;
  for (auto it = std::sregex_iterator(html.begin(), html.end(), id); it != std::sregex_iterator(); ++it) {
    ids.push_back((*it)[1].str());
  }
  return ids;
}

// Returns the tile links of a home page in order.
std::vector<std::string> tileLinks(const std::string& html) {
  // More classes may follow the fixed ones, so tiles with and without a cover both match. The link
  // is returned as written, still percent-encoded.
  static const std::regex link("<a class=\"flex items-center justify-center h-full[^\"]*\" href=\"([^\"]*)\"");
  std::vector<std::string> links;
  for (auto it = std::sregex_iterator(html.begin(), html.end(), link); it != std::sregex_iterator(); ++it) {
    links.push_back((*it)[1].str());
  }
  return links;
}

// Returns true when the answer is a JPEG image.
bool isJpeg(const Response& r) {
  return r.status == 200 && r.Header("Content-Type") == "image/jpeg" && r.body.starts_with("\xFF\xD8");
}

// The whole site over each kind of WebDAV server, one server and one site per kind for the
// whole table, cached in a Valkey shared under a key prefix.
class SiteOverServer : public ::testing::TestWithParam<std::string> {};

TEST_P(SiteOverServer, ServesTheTable) {
  testsupport::TempDir content{"davsite-content"};
  testsupport::TempDir logs{"davsite-logs"};
  makeInteropContent(content.path());
  const std::string password = testsupport::RandomPassword();
  // A kind the factory does not know gives null, which has to be caught before Start.
  auto dav = NewDavServer(GetParam(), content.path(), password);
  ASSERT_NE(dav, nullptr);
  ASSERT_TRUE(dav->Start()) << ReadFile(dav->runDir() / "error.log");
  RedisServer redis;
  ASSERT_TRUE(redis.Start());
  int port = 0;
  auto site = StartSite(
      {{"WEBDAV_URL", dav->url()}, {"TEST_PW", password}, {"VALKEY_ADDR", redis.addr()}, {"VALKEY_PREFIX", "site-a:"}},
      logs.path(), &port);
  ASSERT_TRUE(WaitForPort(port, 15s));
  // Reads the file again on each call, so a failure message shows the log as it is at that moment.
  const auto log = [&] { return ReadSettled(logs.path() / "stderr"); };
  const auto get = [&](const std::string& target) { return Request(port, "GET", target); };

  // Home: every page, sorted by folder name, each with its title and (where it has one) its
  // cover; a link to every name answers with that page.
  const Response home = get("/de/");
  ASSERT_EQ(home.status, 200) << log();
  // Sorted by byte value: "5" comes before "B", and "B" before the small letters. In the links "%"
  // becomes %25 and a space %20, while "+" stays. Folders without a German title and those with an
  // underscore are left out.
  const std::vector<std::string> want_links = {"/de/50%25%20+%20mehr%231%3F",
                                               "/de/B%C3%A4r%20Stra%C3%9Fe%2050%25%20+%20mehr",
                                               "/de/about",
                                               "/de/crlf",
                                               "/de/docs",
                                               "/de/work"};
  EXPECT_EQ(tileLinks(home.body), want_links) << log();
  const std::string html = decodeImageIDs(home.body);
  for (const std::string& title : {std::string("B\xC3\xA4r Stra\xC3\x9F"
                                               "e"),
                                   std::string("Sonderzeichen"), std::string("About &lt;&amp;&gt; us"),
                                   std::string("Work"), std::string("Docs")}) {
    EXPECT_NE(html.find("text-shadow-lg\">" + title + "</h2>"), std::string::npos) << title << "\n" << html;
  }
  EXPECT_NE(html.find("<img src=\"/images/{/" + kSpecialFolder + "/Titel Bild.jpg}\""), std::string::npos) << html;
  EXPECT_NE(html.find("<img src=\"/images/{/about/cover.jpg}\""), std::string::npos) << html;
  EXPECT_NE(html.find("<img src=\"/images/{/work/cover.jpg}\""), std::string::npos) << html;
  EXPECT_EQ(html.find("Draft"), std::string::npos);
  EXPECT_EQ(html.find("Only English"), std::string::npos) << "no text for German";
  EXPECT_NE(get("/en/").body.find("Only English"), std::string::npos);

  // A page in both languages, the special names, a missing page.
  EXPECT_EQ(titleOf(get("/de/about").body), "About &lt;&amp;&gt; us \u00b7 " + brandOf(home.body));
  EXPECT_EQ(titleOf(get("/en/about").body), "About EN \u00b7 " + brandOf(home.body));
  // Follows the link exactly as the home page gave it, so escaping and decoding are tested as a
  // pair.
  const Response odd = get(want_links[0]);
  EXPECT_EQ(odd.status, 200) << log();
  EXPECT_EQ(titleOf(odd.body), "Sonderzeichen \u00b7 " + brandOf(home.body));
  const Response special = get(want_links[1]);
  ASSERT_EQ(special.status, 200) << log();
  EXPECT_EQ(titleOf(special.body),
            "B\xC3\xA4r Stra\xC3\x9F"
            "e \u00b7 " +
                brandOf(home.body));
  EXPECT_EQ(get("/de/missing").status, 404);

  // The covers and the attachment at w=300.
  std::vector<std::string> images = imageIDs(home.body);
  // Adds the attachment, whose path comes from the page's text and not from a listing.
  for (const std::string& id : imageIDs(special.body)) images.push_back(id);
  std::vector<std::string> paths;
  for (const std::string& id : images) {
    const auto path = images::PathFromUID(id);
    // Stored before the request below, so that its failure message can name the file.
    paths.push_back(path ? *path : "?");
    EXPECT_TRUE(isJpeg(get("/de/images/" + id + "?w=300"))) << GetParam() << " " << paths.back() << "\n" << log();
  }
  // The loop above would also pass with too few images, so the ones that matter are looked up by
  // path: two covers and one attachment.
  for (const std::string& want :
       {"/" + kSpecialFolder + "/Titel Bild.jpg", kSpecialFolder + "/.attachments/foto mit leer.jpg",
        std::string("/about/cover.jpg")}) {
    EXPECT_NE(std::find(paths.begin(), paths.end(), want), paths.end()) << want;
  }

  // Every key this site stored carries its prefix.
  const std::string keys = redis.Cli({"KEYS", "*"});
  EXPECT_NE(keys.find("site-a:webdav:readdir:"), std::string::npos) << keys;
  EXPECT_NE(keys.find("site-a:img:"), std::string::npos) << keys;
  std::istringstream lines(keys);
  // The command prints one key per line, so a single key without the prefix fails here by name.
  for (std::string key; std::getline(lines, key);) EXPECT_TRUE(key.starts_with("site-a:")) << key;
  // The only errors are those of the pages that cannot be shown.
  std::istringstream records(log());
  // Has to come after the requests above, since it judges the log of the whole run.
  for (std::string line; std::getline(records, line);) {
    if (line.find(" ERROR ") == std::string::npos) continue;
    // lighttpd forbids the listing of a file; the page catalogue tries one (notes.txt).
    const bool listed_file = GetParam() == "lighttpd" &&
                             line.find("ERROR webdav refused access status=403 ") != std::string::npos &&
                             line.find("/notes.txt/ ") != std::string::npos;
    // notes.txt is no folder, notitle has no heading and englishonly has no German text. An error
    // about anything else fails the test with its line.
    const bool expected = listed_file || line.find("could not open path path=notes.txt") != std::string::npos ||
                          line.find("could not open path path=notitle") != std::string::npos ||
                          line.find("could not open path path=englishonly") != std::string::npos;
    EXPECT_TRUE(expected) << line;
  }
}

// Each kind of server becomes a test of its own, and its name is used as the test's name.
INSTANTIATE_TEST_SUITE_P(EveryServer, SiteOverServer, ::testing::ValuesIn(DavServerKinds()),
                         [](const auto& p) { return p.param; });

}  // namespace
}  // namespace davsite::integration
