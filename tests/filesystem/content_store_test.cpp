// Start-up of the content store from the environment, with its log records.
#include "filesystem/store/content_store.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "filesystem/cache/cache.h"
#include "support/log_capture.h"
#include "support/process.h"
#include "support/servers.h"

namespace davsite::filesystem {
namespace {

using testsupport::LogCapture;

// These tests run against a real Apache server over a temporary folder, with a random password.
// NewContentStore takes its settings from the environment, so each test calls setEnv before it
// creates the store.
class ContentStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testsupport::WriteFile(content_.path() / "about" / "index.md", "# About\n");
    ASSERT_TRUE(apache_.Start());
  }
  void TearDown() override {
    // The environment belongs to the whole process. Values left behind would reach later tests in
    // the same run, such as the one that checks the defaults.
    for (const char* name : {"WEBDAV_URL", "TEST_PW", "VALKEY_ADDR", "VALKEY_PASSWORD", "WEBDAV_USER"}) unsetenv(name);
  }
  // The last argument of setenv replaces a value that is already there. Leaving out valkey_pw sets
  // an empty password, which suits a redis-server started without one.
  void setEnv(const std::string& password, const std::string& valkey_addr, const std::string& valkey_pw = "") {
    setenv("WEBDAV_URL", apache_.url().c_str(), 1);
    setenv("TEST_PW", password.c_str(), 1);
    setenv("VALKEY_ADDR", valkey_addr.c_str(), 1);
    setenv("VALKEY_PASSWORD", valkey_pw.c_str(), 1);
  }

  // The order of these members matters: apache_ is constructed from content_ and password_, so
  // both have to be declared before it. It is also destroyed before the folder it serves.
  testsupport::TempDir content_{"davsite-content"};
  std::string password_ = testsupport::RandomPassword();
  testsupport::ApacheDav apache_{content_.path(), password_};
};

TEST_F(ContentStoreTest, CachedWhenEverythingIsReachable) {
  LogCapture logs;
  testsupport::RedisServer redis("valkeypw");
  ASSERT_TRUE(redis.Start());
  setEnv(password_, redis.addr(), "valkeypw");
  ContentStore store = NewContentStore();
  // A start with both servers reachable writes no log records at all, so any line here means that
  // something went wrong.
  EXPECT_TRUE(logs.Lines().empty());
  ASSERT_NE(store.valkey, nullptr);
  EXPECT_NE(std::dynamic_pointer_cast<CachedClient>(store.fs), nullptr);
  // Without a refresh period in the environment set here, the lifetime equals that of a client
  // made with 18000 seconds.
  EXPECT_EQ(std::dynamic_pointer_cast<CachedClient>(store.fs)->TTLSeconds(), 90000);
  auto got = store.fs->Read("about/index.md");
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, "# About\n");
}

TEST_F(ContentStoreTest, ValkeyDownAtStartIsDialledAgainAndCachesOnceItAnswers) {
  LogCapture logs;
  testsupport::RedisServer redis;  // its port is reserved; the server starts later
  setEnv(password_, redis.addr());
  ContentStore store = NewContentStore();
  ASSERT_NE(store.valkey, nullptr);
  ASSERT_NE(store.cache, nullptr);
  // The store already answers through the cache while the server is down, so nothing has to be
  // swapped when it comes up.
  EXPECT_EQ(store.fs, store.cache);
  const auto lines = logs.Lines();
  ASSERT_FALSE(lines.empty());
  // Just the start of the record is compared, because the rest is the text of the connection
  // error.
  EXPECT_EQ(lines[0].rfind("ERROR failed to create valkey client err=", 0), 0u) << lines[0];
  // Meanwhile pages come from WebDAV.
  EXPECT_EQ(*store.fs->Read("about/index.md"), "# About\n");

  ASSERT_TRUE(redis.Start());
  // Each attempt reads through the store, since it is a read that writes the entry. The result is
  // looked up with the command line client, so the check doesn't depend on the store's own
  // connection.
  EXPECT_TRUE(testsupport::Eventually(
      [&] {
        (void)store.fs->Read("about/index.md");
        return redis.Cli({"GET", "webdav:read:about/index.md"}).find("\"content\"") != std::string::npos;
      },
      std::chrono::seconds(10)));
  EXPECT_TRUE(logs.WaitFor("valkey connection back"));
  EXPECT_EQ(*store.fs->Read("about/index.md"), "# About\n");
}

TEST_F(ContentStoreTest, UnusableValkeyAddressLeavesTheStoreUncached) {
  LogCapture logs;
  setEnv(password_, "127.0.0.1:notaport");
  ContentStore store = NewContentStore();
  EXPECT_EQ(store.valkey, nullptr);
  // An address that can't be parsed differs from a server that is down: there is no client to dial
  // again, so requests go to the guard without a cache.
  EXPECT_EQ(store.fs, store.guard);
  // Exactly one record is expected, because the WebDAV server is reachable and its connection
  // check has nothing to report.
  ASSERT_EQ(logs.Lines().size(), 1u);
  EXPECT_EQ(logs.Lines()[0].rfind("ERROR failed to create valkey client err=", 0), 0u) << logs.Lines()[0];
  EXPECT_EQ(*store.fs->Read("about/index.md"), "# About\n");
}

TEST_F(ContentStoreTest, FailedConnectionCheckIsLoggedWithoutCredentialsAndStartupGoesOn) {
  LogCapture logs;
  const std::string wrong = "Wr0ngSecretValue";
  // The port was free a moment ago and nothing is started on it, so Valkey fails as well and both
  // errors show up in one start.
  setEnv(wrong, "127.0.0.1:" + std::to_string(testsupport::FreePort()));
  ContentStore store = NewContentStore();
  const auto lines = logs.Lines();
  // The tracking connection, dialled again on a thread of its own, may say so as well.
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0], "ERROR could not connect webdavClient err=\"Connect " + apache_.url() + "/: 401\"");
  EXPECT_EQ(lines[1].rfind("ERROR failed to create valkey client", 0), 0u);
  // The first two records are fixed in their order; whatever follows may only come from the
  // tracking connection.
  for (std::size_t i = 2; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i].rfind("ERROR invalidation connection failed", 0), 0u) << lines[i];
  }
  for (const auto& line : lines) EXPECT_EQ(line.find(wrong), std::string::npos) << line;
  // The same client keeps asking the server on every call.
  ASSERT_NE(store.fs, nullptr);
  // The store keeps its file system after the failed check, and the wrong password shows up as an
  // error of the read.
  EXPECT_FALSE(store.fs->Read("about/index.md").has_value());
}

TEST_F(ContentStoreTest, UserInformationInWebDavURLIsNeverLogged) {
  LogCapture logs;
  const std::string in_url = "UrlSecretValue";
  setEnv("Wr0ngSecretValue", "127.0.0.1:" + std::to_string(testsupport::FreePort()));
  const std::string url = apache_.url();
  const std::string with_user = url.substr(0, 7) + "test:" + in_url + "@" + url.substr(7);  // after "http://"
  setenv("WEBDAV_URL", with_user.c_str(), 1);
  ContentStore store = NewContentStore();
  ASSERT_TRUE(logs.WaitFor("could not connect webdavClient"));
  // The expected text is built from the address without the user information, which shows that it
  // was cut out and the rest was kept.
  EXPECT_EQ(logs.Matching("could not connect webdavClient")[0],
            "ERROR could not connect webdavClient err=\"Connect " + url + "/: 401\"");
  // Nor in the errors the store hands on to be logged.
  auto read = store.fs->Read("about/index.md");
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(platform::Text(read.error()).find(in_url), std::string::npos);
  for (const auto& line : logs.Lines()) EXPECT_EQ(line.find(in_url), std::string::npos) << line;
}

TEST(ContentStoreEnv, Defaults) {
  // Values from the shell that runs the tests would hide the defaults, so they are removed first.
  for (const char* name : {"WEBDAV_URL", "TEST_PW", "VALKEY_ADDR", "VALKEY_PASSWORD", "WEBDAV_USER"}) unsetenv(name);
  const WebDavOptions w = WebDavOptionsFromEnv();
  EXPECT_EQ(w.user, "test");
  EXPECT_EQ(w.password, "");
  EXPECT_NE(w.base_url.find("/remote.php/dav/files/test/website"), std::string::npos);
  const valkey::Options v = ValkeyOptionsFromEnv();
  EXPECT_EQ(v.addr, "127.0.0.1:6379");
  EXPECT_EQ(v.password, "");
  // A variable that is set but empty has to give the same default address as one that is not set.
  setenv("VALKEY_ADDR", "", 1);
  EXPECT_EQ(ValkeyOptionsFromEnv().addr, "127.0.0.1:6379");
  unsetenv("VALKEY_ADDR");
}

}  // namespace
}  // namespace davsite::filesystem
