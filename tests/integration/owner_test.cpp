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
