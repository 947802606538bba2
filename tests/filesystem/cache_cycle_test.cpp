// The cached client's background refresh cycle, over an in-memory source (and once over
// Apache) and a real redis-server. Cycles are started with Revalidate() and awaited through
// their completion records.
#include <gtest/gtest.h>

#include <chrono>

#include "cache_fixture.h"
#include "filesystem/guard.h"
#include "filesystem/webdav/webdav.h"
#include "internal/read_file.h"

namespace davsite::filesystem {
namespace {

using testing::kCtx;
using testing::kMTime;
using testsupport::Capture;
using testsupport::LogCapture;
using testsupport::MemoryFS;
using testsupport::RedisServer;

class CacheCycleTest : public testing::CacheFixture {
 protected:
  void SetUp() override {
    CacheFixture::SetUp();
    // A failed ASSERT in the base SetUp returns from that function only; without this check the
    // client below would be made on a null valkey_.
    if (HasFatalFailure()) return;
    source_->Put("about/index.md", "# About\n", kMTime);
    source_->Put("about/cover.jpg", "jpeg", kMTime);
    cache_ = NewCachedClient(source_, valkey_, std::chrono::hours(1));
  }

  // Runs one cycle and waits until its three tasks have finished.
  void cycle() {
    ++cycles_;
    cache_->Revalidate();
    for (const char* done :
         {"revalidation of readDir complete", "revalidation of read complete", "revalidation of Stat complete"}) {
      ASSERT_TRUE(logs_.WaitFor(done, cycles_)) << done;
    }
  }
  ReadFile envelope(const std::string& key) { return *DecodeReadFile(stored(key)); }

  std::size_t cycles_ = 0;
};

TEST_F(CacheCycleTest, ContentIsRenewedOrRefetchedByModificationTime) {
  const std::string key = "webdav:read:about/index.md";
  ASSERT_TRUE(cache_->Read("about/index.md").has_value());
  // Each modification time is taken relative to the age of the entry as the case finds it:
  // a refetch stores a new age, which may fall in a later second than the first one.
  struct Case {
    const char* name;
    Time (*source_mtime)(Time age);
    bool refetched;
  };
  const Case cases[] = {
      {"same instant as age", [](Time age) { return age; }, false},
      {"before age",
       [](Time age) {
         return Time{age.unix_seconds - 10, age.nanos, 0};
       },
       false},
      {"epoch", [](Time) { return Time::Epoch(); }, false},
      {"same instant in another zone",
       [](Time age) {
         return Time{age.unix_seconds, age.nanos, 7200};
       },
       false},
      {"one nanosecond later",
       [](Time age) {
         return Time{age.unix_seconds + (age.nanos == 999999999), (age.nanos + 1) % 1000000000, 0};
       },
       true},
      // Whole seconds, as WebDAV reports them: an edit in the second the entry was stored.
      {"the whole second of age",
       [](Time age) {
         return Time{age.unix_seconds, 0, 0};
       },
       true},
      // A date the source could not tell: the file may have changed at any time.
      {"unknown (unreadable date)", [](Time) { return Time{}; }, true},
  };
  for (const auto& c : cases) {
    const Time before = envelope(key).age;
    // The source changed its bytes; only a later modification time makes the cycle see it.
    source_->Put("about/index.md", std::string("v-") + c.name, c.source_mtime(before));
    ASSERT_EQ(platform::ErrorOf(valkey_->Expire(kCtx, key, 100)), nullptr);
    const int reads = source_->reads.load();
    cycle();
    EXPECT_EQ(redis_.Cli({"TTL", key}), std::to_string(cache_->TTLSeconds())) << c.name;
    const ReadFile after = envelope(key);
    if (c.refetched) {
      EXPECT_EQ(after.content, std::string("v-") + c.name) << c.name;
      EXPECT_TRUE(after.age.After(before)) << c.name;
      EXPECT_EQ(source_->reads.load(), reads + 1) << c.name;
    } else {
      EXPECT_EQ(after.content, "# About\n") << c.name;
      EXPECT_EQ(after.age, before) << c.name;
      EXPECT_EQ(source_->reads.load(), reads) << c.name;
    }
  }
}

// The file is known to the store in three ways, as content, as metadata and as a line in its
// folder's listing, and one cycle has to clear all three.
TEST_F(CacheCycleTest, RemovedSourceFileIsDroppedEverywhere) {
  ASSERT_TRUE(cache_->Read("about/cover.jpg").has_value());
  ASSERT_EQ(cache_->Stat("about/cover.jpg").err, nullptr);
  ASSERT_EQ(cache_->ReadDir("about")->size(), 2u);
  source_->Remove("about/cover.jpg");
  cycle();
  EXPECT_EQ(redis_.Cli({"EXISTS", "webdav:read:about/cover.jpg"}), "0");
  EXPECT_EQ(redis_.Cli({"EXISTS", "webdav:stat:about/cover.jpg"}), "0");
  auto listing = UnmarshalFileList(stored("webdav:readdir:about"));
  ASSERT_TRUE(listing.has_value());
  ASSERT_EQ(listing->size(), 1u);
  EXPECT_EQ((*listing)[0].name, "index.md");
  // Only the metadata step reports its deletion.
  const auto failed = logs_.Matching("process failed");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0], "DEBUG process failed key=webdav:stat:about/cover.jpg err=\"PROPFIND about/cover.jpg: 404\"");

  // A removed folder: its listing goes too.
  source_->Remove("about/index.md");
  // With index.md gone too, nothing is left under about, so the listing is deleted rather than
  // rewritten as an empty one.
  cycle();
  EXPECT_EQ(redis_.Cli({"EXISTS", "webdav:readdir:about"}), "0");
}

TEST_F(CacheCycleTest, BrokenEntriesAndFailedRefetches) {
  ASSERT_EQ(platform::ErrorOf(valkey_->Set(kCtx, "webdav:read:about/index.md", "not an envelope", 60)), nullptr);
  ASSERT_EQ(platform::ErrorOf(valkey_->Set(kCtx, "webdav:read:about/empty", "", 60)), nullptr);
  cycle();
  EXPECT_EQ(redis_.Cli({"EXISTS", "webdav:read:about/index.md"}), "0");
  EXPECT_EQ(redis_.Cli({"EXISTS", "webdav:read:about/empty"}), "0");  // empty values fail to decode too
  EXPECT_EQ(logs_.Matching("process failed").size(), 2u);

  // The source has a newer file but cannot deliver it: the old entry stays as it was.
  ASSERT_TRUE(cache_->Read("about/cover.jpg").has_value());
  const std::string before = stored("webdav:read:about/cover.jpg");
  source_->Put("about/cover.jpg", "new", Time{4102444800, 0, 0});
  source_->FailReads(true);
  ASSERT_EQ(platform::ErrorOf(valkey_->Expire(kCtx, "webdav:read:about/cover.jpg", 77)), nullptr);
  cycle();
  EXPECT_EQ(stored("webdav:read:about/cover.jpg"), before);
  EXPECT_EQ(redis_.Cli({"TTL", "webdav:read:about/cover.jpg"}), "77");
}

// A refusal by the guard says nothing about whether a file exists, so the cycle must not treat it
// like the missing file in RemovedSourceFileIsDroppedEverywhere and delete the entries.
TEST_F(CacheCycleTest, EntriesStayWhileTheGuardRefusesTheSource) {
  GuardOptions opts;
  // One failed read opens the circuit, and the hour below keeps it open until the test ends.
  opts.failure_threshold = 1;
  opts.open_for = std::chrono::hours(1);
  auto guard = std::make_shared<GuardedFS>(source_, opts);
  cache_ = NewCachedClient(guard, valkey_, std::chrono::hours(1));
  ASSERT_TRUE(cache_->Read("about/index.md").has_value());
  ASSERT_TRUE(cache_->ReadDir("about").has_value());
  ASSERT_EQ(cache_->Stat("about/index.md").err, nullptr);
  // The entries have to be stored before this, since the cache could not fill itself from a
  // failing source.
  source_->FailReads(true);
  ASSERT_FALSE(guard->Read("about/other.md").has_value());  // opens the circuit
  ASSERT_EQ(guard->State(), CircuitState::kOpen);
  // Taken after the read that opened the circuit; from here on the guard must let no call through
  // to the source.
  const int calls = source_->reads + source_->readdirs + source_->stats;
  cycle();
  EXPECT_EQ(source_->reads + source_->readdirs + source_->stats, calls);
  for (const char* key : {"webdav:read:about/index.md", "webdav:readdir:about", "webdav:stat:about/index.md"}) {
    EXPECT_EQ(redis_.Cli({"EXISTS", key}), "1") << key;
  }
}

TEST_F(CacheCycleTest, ListingAndMetadataAreRewrittenWithFreshExpiry) {
  ASSERT_TRUE(cache_->ReadDir("about").has_value());
  ASSERT_EQ(cache_->Stat("about/index.md").err, nullptr);
  source_->Put("about/new.md", "n", kMTime);
  source_->Put("about/index.md", "# About, longer\n", kMTime);
  ASSERT_EQ(platform::ErrorOf(valkey_->Expire(kCtx, "webdav:readdir:about", 5)), nullptr);
  ASSERT_EQ(platform::ErrorOf(valkey_->Expire(kCtx, "webdav:stat:about/index.md", 5)), nullptr);
  cycle();
  EXPECT_EQ(redis_.Cli({"TTL", "webdav:readdir:about"}), "18000");
  EXPECT_EQ(redis_.Cli({"TTL", "webdav:stat:about/index.md"}), "18000");
  EXPECT_EQ(UnmarshalFileList(stored("webdav:readdir:about"))->size(), 3u);
  File st;
  ASSERT_EQ(platform::ErrorOf(st.UnmarshalJSON(stored("webdav:stat:about/index.md"))), nullptr);
  EXPECT_EQ(st.size, 16);
}

// SCAN hands out keys a page at a time, so a cycle that stopped after the first page would refresh
// only part of the 250.
TEST_F(CacheCycleTest, EveryKeyIsVisitedAcrossScanPages) {
  for (int i = 0; i < 250; ++i) {
    source_->Put("many/" + std::to_string(i), "x", kMTime);
    ASSERT_EQ(cache_->Stat("many/" + std::to_string(i)).err, nullptr);
  }
  // Filling the cache called Stat on the source as well, so the count starts here. Exactly 250
  // more calls rules out both a skipped key and one refreshed twice.
  const int before = source_->stats.load();
  cycle();
  EXPECT_EQ(source_->stats.load() - before, 250);
}

TEST_F(CacheCycleTest, ValkeyDownDuringACycle) {
  ASSERT_TRUE(cache_->Read("about/index.md").has_value());
  redis_.Stop();
  cycle();
  const auto failed = logs_.Matching("scan failed");
  ASSERT_EQ(failed.size(), 3u);
  std::set<std::string> matches;
  for (const auto& line : failed) {
    EXPECT_EQ(line.rfind("ERROR scan failed match=webdav:", 0), 0u) << line;
    matches.insert(line.substr(line.find("match=") + 6, line.find(' ', line.find("match=")) - line.find("match=") - 6));
  }
  EXPECT_EQ(matches, (std::set<std::string>{"webdav:read:*", "webdav:readdir:*", "webdav:stat:*"}));
  ASSERT_TRUE(redis_.Start());
  // The client dials again once its back-off after the failed dials has run out (at most a
  // second, plus jitter); wait for that rather than for a fixed time.
  ASSERT_TRUE(
      testsupport::Eventually([&] { return valkey_->Get(kCtx, "probe").has_value(); }, std::chrono::seconds(30)));
  cycle();  // works again, on an empty store
  EXPECT_EQ(logs_.Matching("scan failed").size(), 3u);
}

TEST(CacheTimer, FiresOnlyAfterAFullPeriod) {
  LogCapture logs;
  RedisServer redis;
  ASSERT_TRUE(redis.Start());
  valkey::Options opts;
  opts.addr = redis.addr();
  auto valkey = *valkey::Client::New(opts);
  auto source = std::make_shared<MemoryFS>();
  source->Put("a/b", "x", kMTime);
  {
    // The block ends this client before the statistics are read; it has stored entries but lived
    // far less than its period.
    auto slow = NewCachedClient(source, valkey, std::chrono::hours(1));
    ASSERT_TRUE(slow->Read("a/b").has_value());
    ASSERT_TRUE(slow->ReadDir("a").has_value());
  }
  const std::string stats = Capture({"redis-cli", "-p", std::to_string(redis.port()), "INFO", "commandstats"});
  // Redis lists a command here only once it has run, so a missing cmdstat_scan shows that no cycle
  // started, not even at construction.
  EXPECT_EQ(stats.find("cmdstat_scan"), std::string::npos) << stats;

  auto fast = NewCachedClient(source, valkey, std::chrono::milliseconds(200));
  EXPECT_EQ(fast->TTLSeconds(), 1);  // 5 x 200 ms, kept at the smallest expiry Valkey accepts
  // Waiting for the second record shows that the timer repeats and does not fire just once.
  ASSERT_TRUE(logs.WaitFor("revalidation of Stat complete", 2));
  ASSERT_TRUE(logs.WaitFor("revalidation of read complete", 2));
  ASSERT_TRUE(logs.WaitFor("revalidation of readDir complete", 2));
}

TEST(CacheCycleOverWebDav, FileRemovedOnTheServer) {
  LogCapture logs;
  testsupport::TempDir content("davsite-content");
  testsupport::WriteFile(content.path() / "about" / "index.md", "# About\n");
  testsupport::WriteFile(content.path() / "about" / "cover.jpg", "jpeg");
  testsupport::ApacheDav apache(content.path(), "pw");
  ASSERT_TRUE(apache.Start());
  RedisServer redis;
  ASSERT_TRUE(redis.Start());
  valkey::Options vopts;
  vopts.addr = redis.addr();
  WebDavOptions wopts;
  wopts.base_url = apache.url();
  wopts.password = "pw";
  auto cache =
      NewCachedClient(std::make_shared<WebDavClient>(wopts), *valkey::Client::New(vopts), std::chrono::hours(1));
  ASSERT_EQ(cache->ReadDir("about")->size(), 2u);
  ASSERT_TRUE(cache->Read("about/cover.jpg").has_value());
  ASSERT_EQ(cache->Stat("about/cover.jpg").err, nullptr);
  std::filesystem::remove(content.path() / "about" / "cover.jpg");
  EXPECT_EQ(cache->ReadDir("about")->size(), 2u);  // served from Valkey until the cycle
  cache->Revalidate();
  for (const char* done :
       {"revalidation of readDir complete", "revalidation of read complete", "revalidation of Stat complete"}) {
    ASSERT_TRUE(logs.WaitFor(done)) << done;
  }
  auto listing = cache->ReadDir("about");
  ASSERT_EQ(listing->size(), 1u);
  EXPECT_EQ((*listing)[0]->Name(), "index.md");
  auto gone = cache->Read("about/cover.jpg");
  ASSERT_FALSE(gone.has_value());
  EXPECT_TRUE(IsNotExist(gone.error()));
}

}  // namespace
}  // namespace davsite::filesystem
