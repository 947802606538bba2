// The page service over the cached client and a real redis-server: once the titles are
// known, a home page reads no page text, also when a page is too large for the in-process
// copy, and another instance on the same Valkey finds the titles stored there.
#include <gtest/gtest.h>

#include <charconv>
#include <sstream>

#include "components/page/page.h"
#include "components/translate/translate.h"
#include "filesystem/cache/cache.h"
#include "support/log_capture.h"
#include "support/memory_fs.h"
#include "support/process.h"
#include "support/response_recorder.h"
#include "support/servers.h"

namespace davsite::page {
namespace {

using namespace std::chrono_literals;

// Runs fn with a context that carries the language de.
template <typename Fn>
void inGerman(Fn fn) {
  auto handler =
      translate::New()->Middleware([&](platform::http::ResponseWriter&, platform::http::Request& r) { fn(r.ctx); });
  platform::http::Request r;
  r.method = "GET";
  r.path = "/de/x";
  platform::http::ResponseRecorder w;
  handler(w, r);
}

filesystem::File file(const std::string& path, const std::string& content) {
  filesystem::File f;
  f.name = path.substr(path.rfind('/') + 1);
  f.size = static_cast<std::int64_t>(content.size());
  f.modTime = filesystem::Time{1714557600, 0, 0};
  f.contentType = "text/markdown";
  f.path = path;
  return f;
}

class PageStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(redis_.Start());
    valkey::Options opts;
    opts.addr = redis_.addr();
    opts.tracking = true;
    opts.tracking_heartbeat = 100ms;
    auto client = valkey::Client::New(opts);
    ASSERT_TRUE(client.has_value());
    valkey_ = *client;
    ASSERT_TRUE(valkey_->WaitTracking(std::chrono::steady_clock::now() + 10s));
    source_->List("/", {dir("big"), dir("small")});
    put("big", big_);
    put("small", "# Small\n");
  }

  static filesystem::File dir(const std::string& name) {
    filesystem::File f;
    f.name = name;
    f.isDir = true;
    f.mode = filesystem::kModeDir;
    f.path = "/" + name + "/";
    return f;
  }
  void put(const std::string& page, const std::string& md) {
    source_->List(page, {file("/" + page + "/index.md", md)});
    source_->Put("/" + page + "/index.md", md, {});
  }

  // Commands the server ran except INFO and the heartbeat's PING, and GETs alone.
  std::pair<std::int64_t, std::int64_t> commands() {
    std::istringstream in(redis_.Cli({"INFO", "commandstats"}));
    std::int64_t total = 0, gets = 0;
    for (std::string line; std::getline(in, line);) {
      if (line.rfind("cmdstat_", 0) != 0 || line.rfind("cmdstat_info:", 0) == 0 || line.rfind("cmdstat_ping:", 0) == 0)
        continue;
      const auto at = line.find("calls=");
      std::int64_t n = 0;
      std::from_chars(line.data() + at + 6, line.data() + line.size(), n);
      total += n;
      if (line.rfind("cmdstat_get:", 0) == 0) gets += n;
    }
    return {total, gets};
  }

  std::vector<PageHeader> home(const Service& svc) {
    std::vector<PageHeader> out;
    inGerman([&](const platform::Context& ctx) {
      auto pages = svc.GetPages(ctx);
      if (pages) out = std::move(*pages);
    });
    return out;
  }

  // A copy of 128 KiB keeps entries up to 16 KiB: the big page's text is never kept.
  static constexpr std::size_t kCopyBytes = 128 << 10;
  const std::string big_ = "# Big\n" + std::string(64 << 10, 'x') + "\n";
  testsupport::LogCapture logs_;
  testsupport::RedisServer redis_;
  std::shared_ptr<valkey::Client> valkey_;
  std::shared_ptr<testsupport::MemoryFS> source_ = std::make_shared<testsupport::MemoryFS>();
};

TEST_F(PageStoreTest, HomeReadsNoPageTextOnceTitlesAreKnown) {
  auto cache = filesystem::NewCachedClient(source_, valkey_, 18000s, kCopyBytes);
  Service svc(cache, valkey_);
  const auto first = home(svc);
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(first[0].Title, "Big");
  EXPECT_EQ(first[1].Title, "Small");
  EXPECT_EQ(source_->reads.load(), 2);
  // The listings settle in the copy (a report of the misses' own writes may still come).
  ASSERT_TRUE(testsupport::Eventually(
      [&] {
        const auto before = commands();
        home(svc);
        return commands() == before;
      },
      10s));
  const auto before = commands();
  for (int i = 0; i < 20; ++i) ASSERT_EQ(home(svc).size(), 2u);
  EXPECT_EQ(commands(), before) << "Valkey commands in 20 home pages";
  EXPECT_EQ(source_->reads.load(), 2);
  EXPECT_TRUE(logs_.Matching("key=webdav:read:").size() <= 2u);

  // Another instance on the same Valkey: titles from Valkey, no page text read at all.
  const auto readsLogged = logs_.Matching("key=webdav:read:").size();
  auto other = filesystem::NewCachedClient(source_, valkey_, 18000s, kCopyBytes);
  Service second(other, valkey_);
  const auto again = home(second);
  ASSERT_EQ(again.size(), 2u);
  EXPECT_EQ(again[0].Title, "Big");
  EXPECT_EQ(logs_.Matching("key=webdav:read:").size(), readsLogged);
  EXPECT_EQ(source_->reads.load(), 2);
}

TEST_F(PageStoreTest, ANewVersionIsReadAgainAndItsTitleStored) {
  Service svc(source_, valkey_);  // uncached, so that the change shows at once
  ASSERT_EQ(home(svc).at(1).Title, "Small");
  put("small", "# Smaller\n\ntext\n");
  EXPECT_EQ(home(svc).at(1).Title, "Smaller");
  EXPECT_EQ(source_->reads.load(), 3);
  auto got = valkey_->Get(platform::Context::Background(), "pagetitle:/small/index.md");
  ASSERT_TRUE(got.has_value() && got->has_value());
  EXPECT_TRUE((*got)->ends_with("\n=Smaller")) << **got;
}

}  // namespace
}  // namespace davsite::page
