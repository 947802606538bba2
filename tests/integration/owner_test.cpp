// What the site's owner does: a refresh on demand (SIGHUP) over WebDAV with and without
// Valkey, and writing in a local folder (WEBDAV_URL=file://...) whose saves show at once and
// whose paths never lead out of it.
#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <thread>

#include "components/images/helpers.h"
#include "site_process.h"
#include "support/http_client.h"
#include "support/process.h"
#include "support/servers.h"

namespace davsite::integration {
namespace {

using namespace testsupport;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

void makeContent(const fs::path& root) {
  WriteFile(root / "about" / "index.md", "# About\n\nFirst words.\n");
  WriteFile(root / "work" / "index.md", "# Work\n");
}

// The site over content, with an optional WebDAV server and Valkey in front of it.
struct Site {
  enum Source { kWebDav, kWebDavCached, kLocal };

  explicit Site(Source source) {
    makeContent(content.path());
    std::string url = "file://" + content.path().string();
    std::string valkey_addr = "127.0.0.1:" + std::to_string(FreePort());
    started = true;
    if (source != kLocal) {
      dav = std::make_unique<ApacheDav>(content.path(), password);
      started = dav->Start();
      url = dav->url();
    }
    if (source == kWebDavCached) {
      redis = std::make_unique<RedisServer>();
      started = started && redis->Start();
      valkey_addr = redis->addr();
    }
    site = StartSite({{"WEBDAV_URL", url}, {"TEST_PW", password}, {"VALKEY_ADDR", valkey_addr}}, logs.path(), &port);
    started = started && WaitForPort(port, 15s);
  }
  std::string log() const { return ReadSettled(logs.path() / "stderr"); }
  Response get(const std::string& target) const { return Request(port, "GET", target, {}); }
  // Sends SIGHUP to the site (by its pid) and waits until every record in done has been
  // logged as often as it had been before plus once.
  bool hangUp(const std::vector<std::string>& done) const {
    std::vector<size_t> before;
    const std::string start = log();
    for (const auto& text : done) before.push_back(count(start, text));
    if (::kill(site->pid(), SIGHUP) != 0) return false;
    for (int i = 0; i < 400; ++i) {
      const std::string now = log();
      bool all = true;
      for (size_t k = 0; k < done.size(); ++k) all = all && count(now, done[k]) > before[k];
      if (all) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }
  static size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }

  TempDir content{"davsite-owner"};
  TempDir logs{"davsite-owner-logs"};
  std::string password = RandomPassword();
  std::unique_ptr<ApacheDav> dav;
  std::unique_ptr<RedisServer> redis;
  std::unique_ptr<Process> site;
  int port = 0;
  bool started = false;
};

bool lists(const Response& home, const std::string& slug) {
  return home.body.find("href=\"/de/" + slug + "\"") != std::string::npos;
}

const std::vector<std::string> kCycle = {"revalidation of readDir complete", "revalidation of read complete",
                                         "revalidation of Stat complete"};

TEST(Owner, HangupRefreshesTheCacheSoNewFoldersAndEditsShowOnTheNextRequest) {
  Site s(Site::kWebDavCached);
  ASSERT_TRUE(s.started) << s.log();
  ASSERT_TRUE(lists(s.get("/de/"), "about"));
  ASSERT_NE(s.get("/de/about").body.find("First words."), std::string::npos);
  EXPECT_EQ(s.get("/de/lisbon").status, 404);

  WriteFile(s.content.path() / "lisbon" / "index.md", "# Lisbon\n\nTrams.\n");
  WriteFile(s.content.path() / "about" / "index.md", "# About\n\nEdited words.\n");
  // The cache still answers from what it stored.
  EXPECT_FALSE(lists(s.get("/de/"), "lisbon"));
  EXPECT_NE(s.get("/de/about").body.find("First words."), std::string::npos);

  ASSERT_TRUE(s.hangUp(kCycle)) << s.log();
  EXPECT_NE(s.log().find("INFO refresh requested"), std::string::npos);
  EXPECT_TRUE(lists(s.get("/de/"), "lisbon"));
  const Response lisbon = s.get("/de/lisbon");
  EXPECT_EQ(lisbon.status, 200);
  EXPECT_NE(lisbon.body.find("Trams."), std::string::npos);
  EXPECT_NE(s.get("/de/about").body.find("Edited words."), std::string::npos);

  // A second signal refreshes again; the process keeps serving.
  WriteFile(s.content.path() / "about" / "index.md", "# About\n\nThird words.\n");
  ASSERT_TRUE(s.hangUp(kCycle)) << s.log();
  EXPECT_NE(s.get("/de/about").body.find("Third words."), std::string::npos);
  EXPECT_TRUE(s.site->Running());
}

TEST(Owner, HangupWithValkeyDownForgetsMissingPages) {
  Site s(Site::kWebDav);
  ASSERT_TRUE(s.started) << s.log();
  EXPECT_EQ(s.get("/de/lisbon").status, 404);
  WriteFile(s.content.path() / "lisbon" / "index.md", "# Lisbon\n");
  // The guard remembers the missing page for a while...
  EXPECT_EQ(s.get("/de/lisbon").status, 404);
  // ...until the owner asks for a refresh.
  // The cycle itself fails (Valkey is not there), but the guard forgets its answers.
  ASSERT_TRUE(s.hangUp({"DEBUG revalidation of readDir complete", "DEBUG revalidation of read complete",
                        "DEBUG revalidation of Stat complete"}))
      << s.log();
  EXPECT_EQ(Site::count(s.log(), "INFO refresh requested"), 1u);
  EXPECT_EQ(s.get("/de/lisbon").status, 200);
  EXPECT_TRUE(s.site->Running());
}

TEST(Owner, LocalFolderShowsEverySaveAtOnce) {
  Site s(Site::kLocal);
  ASSERT_TRUE(s.started) << s.log();
  const Response home = s.get("/de/");
  ASSERT_EQ(home.status, 200) << s.log();
  EXPECT_TRUE(lists(home, "about"));
  EXPECT_TRUE(lists(home, "work"));
  EXPECT_NE(s.get("/de/about").body.find("First words."), std::string::npos);

  WriteFile(s.content.path() / "about" / "index.md", "# About\n\nEdited words.\n");
  WriteFile(s.content.path() / "lisbon" / "index.md", "# Lisbon\n");
  EXPECT_NE(s.get("/de/about").body.find("Edited words."), std::string::npos);
  EXPECT_TRUE(lists(s.get("/de/"), "lisbon"));
  EXPECT_EQ(s.get("/de/lisbon").status, 200);
  fs::remove_all(s.content.path() / "work");
  EXPECT_FALSE(lists(s.get("/de/"), "work"));
  EXPECT_EQ(s.get("/de/work").status, 404);

  // Nothing to refresh: the folder is read afresh anyway.
  ASSERT_TRUE(s.hangUp({"INFO nothing to refresh reason=\"local folder, read afresh\""})) << s.log();
  EXPECT_TRUE(s.site->Running());
  const std::string log = s.log();
  EXPECT_EQ(log.find("could not open content folder"), std::string::npos) << log;
  EXPECT_EQ(log.find("webdav"), std::string::npos) << log;
}

// The last event id of a live-preview answer ("id: 3" gives "3").
std::string eventID(const std::string& body) {
  const size_t at = body.find("id: ");
  if (at == std::string::npos) return "";
  return body.substr(at + 4, body.find('\n', at) - at - 4);
}

// A local folder's saves reach an open event stream (each answer carries at most one event;
// the browser asks again with the last id it got); over WebDAV the address names nothing.
TEST(Owner, LivePreviewStreamsSavesOfALocalFolderOnly) {
  Site local(Site::kLocal);
  ASSERT_TRUE(local.started) << local.log();
  const Response first = local.get("/_live");
  ASSERT_EQ(first.status, 200) << local.log();
  EXPECT_EQ(first.Header("Content-Type"), "text/event-stream");
  EXPECT_EQ(first.Header("Cache-Control"), "no-store");
  ASSERT_NE(eventID(first.body), "") << first.body;
  // The owner's pages are revalidated on every visit and say where the stream is.
  const Response home = local.get("/de/");
  EXPECT_EQ(home.Header("Cache-Control"), "no-cache");
  EXPECT_NE(home.body.find("<meta name=\"live-preview\" content=\"/_live\">"), std::string::npos);

  const struct {
    const char* what;
    fs::path file;
    const char* data;  // the event's data line
  } saves[] = {
      {"a page's text", "about/index.md", "data: about\n"},
      {"an attachment", "about/.attachments/new.jpg", "data: about\n"},
      {"a new page folder", "porto/index.md", "data: porto\n"},
      {"the footer", "_footer.md", "data: _footer.md\n"},
  };
  std::string id = eventID(first.body);
  for (const auto& save : saves) {
    Response streamed;
    std::thread waiter([&] { streamed = Request(local.port, "GET", "/_live", {"Last-Event-ID: " + id}); });
    std::this_thread::sleep_for(100ms);  // most often the request waits by now; if not, it finds the change
    WriteFile(local.content.path() / save.file, "saved");
    waiter.join();
    // One save may come as several events (a new folder, then its file), and a late one
    // may still be on its way; the browser asks again with each id, and so does this test.
    bool named = false;
    for (int round = 0; round < 5 && !named; ++round) {
      if (round > 0) streamed = Request(local.port, "GET", "/_live", {"Last-Event-ID: " + id});
      ASSERT_EQ(streamed.status, 200) << save.what;
      ASSERT_NE(streamed.body.find("event: change\n"), std::string::npos) << save.what << ": " << streamed.body;
      ASSERT_NE(eventID(streamed.body), id) << save.what;
      id = eventID(streamed.body);
      named = streamed.body.find(save.data) != std::string::npos;
    }
    EXPECT_TRUE(named) << save.what << ": " << streamed.body;
  }

  Site dav(Site::kWebDav);
  ASSERT_TRUE(dav.started) << dav.log();
  EXPECT_EQ(dav.get("/_live").status, 404);
  EXPECT_EQ(Request(dav.port, "GET", "/_live", {"Last-Event-ID: 0"}).status, 404);
  const Response page = dav.get("/de/");
  EXPECT_EQ(page.Header("Cache-Control"), "public, max-age=45");
  EXPECT_EQ(page.body.find("live-preview"), std::string::npos);
}

// The public origin set at run time names every address the site gives search engines:
// robots.txt (built with the build's origin), the sitemap and each page's head.
TEST(Owner, PublicOriginAtRunTimeNamesRobotsSitemapAndPages) {
  TempDir content("davsite-origin");
  TempDir logs("davsite-origin-logs");
  makeContent(content.path());
  int port = 0;
  auto site = StartSite({{"WEBDAV_URL", "file://" + content.path().string()},
                         {"VALKEY_ADDR", "127.0.0.1:" + std::to_string(FreePort())},
                         {"PUBLIC_ORIGIN", "https://jana.example.org/"}},
                        logs.path(), &port);
  ASSERT_TRUE(WaitForPort(port, 15s)) << ReadSettled(logs.path() / "stderr");
  const Response robots = Request(port, "GET", "/robots.txt");
  EXPECT_EQ(robots.status, 200);
  EXPECT_EQ(robots.Header("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(robots.Header("Cache-Control"), "public, max-age=86400");
  EXPECT_EQ(robots.body,
            "User-agent: *\nAllow: /\n\n# Host\nHost: https://jana.example.org\n"
            "Sitemap: https://jana.example.org/sitemap.xml\n");
  const Response sitemap = Request(port, "GET", "/sitemap.xml");
  EXPECT_EQ(sitemap.status, 200);
  EXPECT_NE(sitemap.body.find("<loc>https://jana.example.org/en/about</loc>"), std::string::npos) << sitemap.body;
  const Response page = Request(port, "GET", "/en/about");
  EXPECT_NE(page.body.find("<link rel=\"canonical\" href=\"https://jana.example.org/en/about\">"), std::string::npos);
  EXPECT_NE(page.body.find("<meta name=\"description\" content=\"First words.\">"), std::string::npos);
}

TEST(Owner, LocalFolderNeverLeadsOutOfIt) {
  Site s(Site::kLocal);
  ASSERT_TRUE(s.started) << s.log();
  // Beside the served folder: a page and a picture no address may reach.
  const fs::path outside = s.logs.path() / "outside";
  WriteFile(outside / "index.md", "# Outside secret\n");
  WriteFile(outside / "cover.jpg", "not served");
  fs::create_symlink(outside, s.content.path() / "leak");
  fs::create_symlink(outside / "index.md", s.content.path() / "about" / "index.en.md");

  const Response home = s.get("/de/");
  ASSERT_EQ(home.status, 200);
  EXPECT_FALSE(lists(home, "leak"));
  EXPECT_EQ(home.body.find("Outside secret"), std::string::npos);
  const Response leak = s.get("/de/leak");
  EXPECT_EQ(leak.status, 404);
  EXPECT_EQ(leak.body.find("Outside secret"), std::string::npos);
  // The English text links out: the page falls back as if it were not there.
  EXPECT_EQ(s.get("/en/about").body.find("Outside secret"), std::string::npos);

  const fs::path rel = fs::relative(outside, s.content.path());  // "../davsite-owner-logs.../outside"
  const std::vector<std::string> escapes = {"leak/cover.jpg", rel.string() + "/cover.jpg",
                                            "/" + rel.string() + "/cover.jpg",
                                            "about/../" + rel.string() + "/cover.jpg"};
  for (const std::string& path : escapes) {
    auto uid = images::UIDFromPath(path);
    ASSERT_TRUE(uid.has_value()) << path;
    const Response image = s.get("/de/images/" + *uid);
    EXPECT_EQ(image.status, 404) << path;
    EXPECT_EQ(image.body.find("not served"), std::string::npos) << path;
  }
}

}  // namespace
}  // namespace davsite::integration
