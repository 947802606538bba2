// The WebDAV client against two real servers: Apache httpd with mod_dav and rclone.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <thread>

#include "filesystem/errors.h"
#include "filesystem/file.h"
#include "filesystem/webdav/webdav.h"
#include "support/process.h"
#include "support/servers.h"

namespace davsite::filesystem {
namespace {

namespace fs = std::filesystem;
using testsupport::TempDir;
using testsupport::WriteFile;

// 2024-05-01T10:00:00Z
constexpr std::int64_t kMTime = 1714557600;

// Deterministic filler: the same n gives the same bytes, so a test can rebuild the expected
// content instead of storing it. Each byte is the low eight bits of (i * 7919) >> 3; for i = 1
// that is 989, which leaves 221. Zero bytes and bytes above 127 occur, so treating the content as
// text would show.
std::string binary(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7919) >> 3);
  return s;
}

void touch(const fs::path& p) {
  // last_write_time takes a file_clock time, whose epoch may differ from the system clock's, hence
  // the conversion.
  const auto t = std::chrono::file_clock::from_sys(std::chrono::sys_seconds(std::chrono::seconds(kMTime)));
  fs::last_write_time(p, t);
}

// The content folder every server serves.
void fillContent(const fs::path& root) {
  WriteFile(root / "about" / "index.md", "# About\n");
  WriteFile(root / "about" / "index.en.md", "# About (en)\n");
  WriteFile(root / "about" / "cover.jpg", binary(70000));
  // Lies one level deeper, so a listing of "about" must show the folder .attachments but not
  // a.png.
  WriteFile(root / "about" / ".attachments" / "a.png", binary(10));
  // The space, the non-ASCII letter and the percent sign all need escaping in a URL and unescaping
  // in a listing.
  WriteFile(root / "about" / "a b ü%.md", "special");
  WriteFile(root / "empty.md", "");
  fs::create_directories(root / "emptydir");
  // Runs after everything is created, because adding an entry to a folder updates that folder's
  // own modification time.
  for (const auto& e : fs::recursive_directory_iterator(root)) touch(e.path());
}

enum class Kind { Apache, Rclone };

class WebDavServerTest : public ::testing::TestWithParam<Kind> {
 protected:
  // Starts the one server the parameter names, then points a client at it with the same password.
  // A failed ASSERT leaves SetUp early with client_ still null; googletest then skips the test
  // body.
  void SetUp() override {
    fillContent(content_.path());
    if (GetParam() == Kind::Apache) {
      apache_ = std::make_unique<testsupport::ApacheDav>(content_.path(), password_);
      ASSERT_TRUE(apache_->Start()) << "see " << apache_->errorLog();
      url_ = apache_->url();
    } else {
      rclone_ = std::make_unique<testsupport::RcloneDav>(content_.path(), password_);
      ASSERT_TRUE(rclone_->Start());
      url_ = rclone_->url();
    }
    WebDavOptions opts;
    opts.base_url = url_;
    opts.password = password_;
    client_ = std::make_unique<WebDavClient>(opts);
  }

  // Indexes a listing by entry name, since servers may answer in any order. An entry without full
  // file information is recorded as a failure and left out; of two with the same name the later
  // one stays.
  std::map<std::string, std::shared_ptr<const FileInfo>> byName(const InfoList& list) {
    std::map<std::string, std::shared_ptr<const FileInfo>> out;
    for (const auto& e : list) {
      auto full = AsFileInfo(e);
      EXPECT_NE(full, nullptr);
      if (full) out[full->Name()] = full;
    }
    return out;
  }

  // Members are destroyed in reverse order: the client goes first, then the server, and the
  // content folder outlives both.
  TempDir content_{"davsite-content"};
  std::string password_ = testsupport::RandomPassword();
  std::unique_ptr<testsupport::ApacheDav> apache_;
  std::unique_ptr<testsupport::RcloneDav> rclone_;
  std::string url_;
  std::unique_ptr<WebDavClient> client_;
};

// Checks both layers of a failure: the outer error with operation and path, and the HTTP status
// held as its cause. A failed ASSERT returns only from this helper, so the calling test carries
// on.
void expectSourceError(const platform::error& err, const std::string& op, const std::string& path, int status) {
  auto source = platform::As<SourceError>(err);
  ASSERT_NE(source, nullptr) << platform::Text(err);
  EXPECT_EQ(source->op(), op);
  EXPECT_EQ(source->path(), path);
  auto http = platform::As<HttpStatusError>(source->cause());
  ASSERT_NE(http, nullptr) << platform::Text(err);
  EXPECT_EQ(http->status(), status);
}

TEST_P(WebDavServerTest, ConnectionCheck) {
  EXPECT_EQ(platform::ErrorOf(client_->Connect()), nullptr);
  // rclone answers OPTIONS without checking credentials; Apache checks them.
  if (GetParam() != Kind::Apache) return;
  WebDavOptions wrong;
  wrong.base_url = url_;
  wrong.password = "wrong";
  const platform::error err = platform::ErrorOf(WebDavClient(wrong).Connect());
  expectSourceError(err, "Connect", url_ + "/", 401);
}

TEST_P(WebDavServerTest, ReadReturnsWholeFiles) {
  struct Case {
    const char* path;
    std::string want;
  };
  const Case cases[] = {
      {"about/index.md", "# About\n"},
      {"/about/index.md", "# About\n"},
      {"about/cover.jpg", binary(70000)},
      {"about/a b ü%.md", "special"},
      {"empty.md", ""},
  };
  for (const auto& c : cases) {
    auto got = client_->Read(c.path);
    ASSERT_TRUE(got.has_value()) << c.path << ": " << platform::Text(got.error());
    EXPECT_EQ(*got, c.want) << c.path;
  }
  auto missing = client_->Read("about/missing.md");
  ASSERT_FALSE(missing.has_value());
  // The operation is named ReadStream although the test calls Read, and the path is reported just
  // as the caller gave it.
  expectSourceError(missing.error(), "ReadStream", "about/missing.md", 404);
  EXPECT_TRUE(IsNotExist(missing.error()));
}

TEST_P(WebDavServerTest, ReadDirMapsEntries) {
  // With or without slashes at either end, the four spellings must give the same listing and the
  // same entry paths.
  for (const char* path : {"about", "/about/", "about/", "/about"}) {
    auto list = client_->ReadDir(path);
    ASSERT_TRUE(list.has_value()) << path << ": " << platform::Text(list.error());
    auto entries = byName(*list);
    // Three pages, the picture and .attachments make five; the listed folder itself, which a
    // PROPFIND answer includes, must not appear.
    ASSERT_EQ(entries.size(), 5u) << path;
    // rfind with position 0 can match only at the start, so this is a prefix test.
    for (const auto& [name, e] : entries) EXPECT_EQ(e->Path().rfind("/about/", 0), 0u) << e->Path();

    const auto& dir = entries.at(".attachments");
    EXPECT_TRUE(dir->IsDir());
    EXPECT_EQ(dir->Size(), 0);
    EXPECT_EQ(dir->Mode(), 2147484157u);
    EXPECT_EQ(dir->Path(), "/about/.attachments/");

    const auto& md = entries.at("index.md");
    EXPECT_FALSE(md->IsDir());
    EXPECT_EQ(md->Size(), 8);
    EXPECT_EQ(md->Mode(), 436u);
    // HTTP dates carry whole seconds, and kMTime is whole seconds too, so exact equality holds.
    EXPECT_EQ(md->ModTime(), (Time{kMTime, 0, 0}));
    EXPECT_EQ(md->Path(), "/about/index.md");
    EXPECT_EQ(entries.at("cover.jpg")->ContentType(), "image/jpeg");
    EXPECT_EQ(entries.at("cover.jpg")->Size(), 70000);
    EXPECT_EQ(entries.at("a b ü%.md")->Path(), "/about/a b ü%.md");
  }
  // An empty folder is a success with no entries, unlike the missing one below, which is an error.
  auto empty = client_->ReadDir("emptydir");
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->empty());

  auto root = client_->ReadDir("");
  ASSERT_TRUE(root.has_value()) << platform::Text(root.error());
  auto top = byName(*root);
  EXPECT_EQ(top.size(), 3u);
  EXPECT_EQ(top.at("about")->Path(), "/about/");

  auto missing = client_->ReadDir("nothere");
  ASSERT_FALSE(missing.has_value());
  // ReadDir reports the path with a slash at both ends, though "nothere" was passed.
  expectSourceError(missing.error(), "PROPFIND", "/nothere/", 404);
}

TEST_P(WebDavServerTest, StatDescribesOneEntry) {
  auto file = client_->Stat("about/cover.jpg");
  ASSERT_EQ(file.err, nullptr) << platform::Text(file.err);
  auto f = AsFileInfo(file.info);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->Name(), "cover.jpg");
  // Stat keeps the caller's form without a leading slash, whereas ReadDir gives paths starting
  // with one.
  EXPECT_EQ(f->Path(), "about/cover.jpg");
  EXPECT_EQ(f->Size(), 70000);
  EXPECT_EQ(f->ContentType(), "image/jpeg");
  EXPECT_EQ(f->ModTime(), (Time{kMTime, 0, 0}));

  for (const char* path : {"about", "about/"}) {
    auto dir = client_->Stat(path);
    ASSERT_EQ(dir.err, nullptr) << path << ": " << platform::Text(dir.err);
    auto d = AsFileInfo(dir.info);
    EXPECT_TRUE(d->IsDir());
    // A folder's path ends in a slash even when the caller left it out, while its name has none.
    EXPECT_EQ(d->Path(), "about/");
    EXPECT_EQ(d->Mode(), 2147484157u);
    EXPECT_EQ(d->Name(), "about");
  }

  auto missing = client_->Stat("about/none.jpg");
  EXPECT_EQ(missing.info, nullptr);
  expectSourceError(missing.err, "PROPFIND", "about/none.jpg", 404);
}

TEST_P(WebDavServerTest, WrongPasswordIsAStatusFailure) {
  WebDavOptions wrong;
  wrong.base_url = url_;
  wrong.password = "wrong";
  WebDavClient client(wrong);
  auto list = client.ReadDir("about");
  ASSERT_FALSE(list.has_value());
  // Both servers must refuse here, including rclone, whose connection check passes without
  // credentials.
  expectSourceError(list.error(), "PROPFIND", "/about/", 401);
  auto read = client.Read("about/index.md");
  ASSERT_FALSE(read.has_value());
  expectSourceError(read.error(), "ReadStream", "about/index.md", 401);
}

// Eight threads share one client for 20 rounds of a read and a listing, 320 calls in all. The two
// page bodies differ, so an answer delivered to the wrong caller is counted.
TEST_P(WebDavServerTest, ConcurrentCallsGetTheirOwnAnswers) {
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 20; ++i) {
        // Neighbouring threads ask for different files in the same round: in round 0, thread 0
        // reads the English page and thread 1 the other.
        const bool en = (t + i) % 2 == 0;
        auto got = client_->Read(en ? "about/index.en.md" : "about/index.md");
        if (!got || *got != (en ? "# About (en)\n" : "# About\n")) ++wrong;
        auto list = client_->ReadDir("about");
        if (!list || list->size() != 5) ++wrong;
      }
    });
  }
  // The threads use wrong and client_ by reference, so they must end before the count is read and
  // the locals go away.
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
}

// Runs every test above once per server; the lambda supplies the name suffix, which must be unique
// and contain only letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Servers, WebDavServerTest, ::testing::Values(Kind::Apache, Kind::Rclone),
                         [](const auto& p) { return p.param == Kind::Apache ? "Apache" : "Rclone"; });

}  // namespace
}  // namespace davsite::filesystem
