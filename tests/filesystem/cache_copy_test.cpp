// The cached client's in-process copy against a real redis-server: answers without Valkey
// commands, changes by other clients, expiry, a lost invalidation connection, the memory cap.
#include <gtest/gtest.h>

#include <charconv>
#include <functional>
#include <sstream>
#include <thread>

#include "cache_fixture.h"
#include "filesystem/cache/cache.h"
#include "filesystem/trace.h"
#include "internal/read_file.h"
#include "support/process.h"

namespace davsite::filesystem {
namespace {

using namespace std::chrono_literals;
using testing::kCtx;
using testing::kMTime;

// Waits until cond holds, for a generous while (an invalidation is on its way).
bool eventually(const std::function<bool()>& cond) { return testsupport::Eventually(cond, 10s); }

class CacheCopyTest : public testing::CacheFixture {
 protected:
  void SetUp() override {
    CacheFixture::SetUp();
    if (HasFatalFailure()) return;
    source_->Put("about/index.md", "# About\n", kMTime);
    source_->Put("about/cover.jpg", "jpeg", kMTime);
    valkey::Options opts;
    opts.addr = redis_.addr();
    opts.tracking = true;
    opts.tracking_heartbeat = 100ms;
    auto client = valkey::Client::New(opts);
    ASSERT_TRUE(client.has_value());
    tracking_ = *client;
    ASSERT_TRUE(tracking_->WaitTracking(std::chrono::steady_clock::now() + 10s));
    makeCache(kDefaultCopyBytes);
  }

  void makeCache(std::size_t copy_bytes) {
    cache_ = NewCachedClient(source_, tracking_, std::chrono::seconds(18000), copy_bytes);
  }

  // Commands the server ran, all kinds together except INFO and the heartbeat's PING.
  std::int64_t commands() {
    std::istringstream in(redis_.Cli({"INFO", "commandstats"}));
    std::int64_t total = 0;
    for (std::string line; std::getline(in, line);) {
      if (line.rfind("cmdstat_", 0) != 0 || line.rfind("cmdstat_info:", 0) == 0 || line.rfind("cmdstat_ping:", 0) == 0)
        continue;
      const auto at = line.find("calls=");
      std::int64_t n = 0;
      std::from_chars(line.data() + at + 6, line.data() + line.size(), n);
      total += n;
    }
    return total;
  }

  // Reads with read until one read is answered from the copy. A read right after the miss
  // that stored the value may be refused by the copy: the report of that write may still be
  // on its way.
  bool inCopy(const std::function<void()>& read) {
    return eventually([&] {
      const auto held = cache_->CopyStats()->hits.load();
      read();
      return cache_->CopyStats()->hits.load() > held;
    });
  }

  std::string content(const std::string& path) {
    auto got = cache_->Read(path);
    return got ? *got : "<error>";
  }

  std::shared_ptr<valkey::Client> tracking_;
};

TEST_F(CacheCopyTest, RepeatedReadsRunNoValkeyCommand) {
  auto warmUp = [&] {
    EXPECT_EQ(content("about/index.md"), "# About\n");
    EXPECT_EQ(cache_->ReadDir("about")->size(), 2u);
    EXPECT_EQ(cache_->Stat("about/cover.jpg").err, nullptr);
    auto both = cache_->ReadDirAndRead("about", "about/cover.jpg");
    EXPECT_EQ(both.entries->size(), 2u);
    EXPECT_EQ(*both.content, "jpeg");
  };
  // Misses first, then Valkey hits until the copy holds all four keys.
  ASSERT_TRUE(eventually([&] {
    warmUp();
    return cache_->CopyStats()->entries.load() == 4;
  }));
  const std::int64_t before = commands();
  const auto counted = cache_->Counters();
  const auto copyHits = cache_->CopyStats()->hits.load();
  const auto stat_hits = logs_.Matching("cache hit key=webdav:stat:about/cover.jpg").size();
  for (int i = 0; i < 50; ++i) warmUp();
  EXPECT_EQ(commands(), before);
  EXPECT_EQ(source_->reads.load(), 2);
  // Copy hits count and log as any hit.
  const auto c = cache_->Counters();
  EXPECT_EQ(c.misses, counted.misses);
  EXPECT_EQ(c.hits - counted.hits, 50 * 5);
  EXPECT_EQ(c.read_hits - counted.read_hits, 50 * 2);
  EXPECT_EQ(c.read_dir_hits - counted.read_dir_hits, 50 * 2);
  EXPECT_EQ(logs_.Matching("cache hit key=webdav:stat:about/cover.jpg").size() - stat_hits, 50u);
  EXPECT_EQ(cache_->CopyStats()->hits.load() - copyHits, 50 * 5);
}

// Every kind of entry, rewritten by another client, is answered anew once the report is in.
TEST_F(CacheCopyTest, ChangeByAnotherClientIsSeen) {
  File changedRecord;
  changedRecord.name = "cover.jpg";
  changedRecord.size = 99;
  changedRecord.modTime = kMTime;
  changedRecord.path = "/about/cover.jpg";
  struct Case {
    std::string key;
    std::function<void()> read;
    std::string newValue;
    std::function<bool()> seesNew;
  };
  const Case cases[] = {
      {"webdav:read:about/index.md", [&] { (void)content("about/index.md"); }, *EncodeReadFile(kMTime, "# Changed\n"),
       [&] { return content("about/index.md") == "# Changed\n"; }},
      {"webdav:readdir:about", [&] { (void)cache_->ReadDir("about"); },
       *MarshalFileList({std::make_shared<File>(changedRecord)}),
       [&] { return cache_->ReadDir("about")->size() == 1; }},
      {"webdav:stat:about/cover.jpg", [&] { (void)cache_->Stat("about/cover.jpg"); }, *changedRecord.MarshalJSON(),
       [&] { return cache_->Stat("about/cover.jpg").info->Size() == 99; }},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(inCopy(c.read)) << c.key;
    ASSERT_EQ(platform::ErrorOf(valkey_->Set(kCtx, c.key, c.newValue, 1000)), nullptr);
    EXPECT_TRUE(eventually(c.seesNew)) << c.key;
  }
  EXPECT_GE(cache_->CopyStats()->invalidations.load(), 3);
}

TEST_F(CacheCopyTest, FlushOfTheDatabaseDropsTheCopy) {
  ASSERT_TRUE(inCopy([&] { (void)content("about/index.md"); }));
  redis_.Cli({"FLUSHALL"});
  EXPECT_TRUE(eventually([&] { return cache_->CopyStats()->entries.load() == 0; }));
  EXPECT_EQ(content("about/index.md"), "# About\n");
  EXPECT_EQ(source_->reads.load(), 2);  // gone from Valkey too: read again
}

// A key whose time to live passes is not answered from the copy, even before the server's
// report of its expiry (the server looks for expired keys once a second here).
TEST_F(CacheCopyTest, KeyThatExpiresIsNotServed) {
  redis_.Cli({"CONFIG", "SET", "hz", "1"});
  const std::string key = "webdav:read:about/index.md";
  ASSERT_EQ(platform::ErrorOf(valkey_->Set(kCtx, key, *EncodeReadFile(kMTime, "short-lived"), 1000)), nullptr);
  redis_.Cli({"PEXPIRE", key, "200"});
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(content("about/index.md"), "short-lived");
  ASSERT_EQ(cache_->CopyStats()->inserts.load(), 1);
  std::this_thread::sleep_until(start + 250ms);
  EXPECT_EQ(content("about/index.md"), "# About\n");
  EXPECT_EQ(source_->reads.load(), 1);
}

// While the invalidation connection is down, changes are not reported: the copy is dropped
// and not used. Once the connection is back, reads are tracked (and copied) again.
TEST_F(CacheCopyTest, KilledInvalidationConnectionMeansNoStaleRead) {
  const std::string key = "webdav:read:about/index.md";
  ASSERT_TRUE(inCopy([&] { (void)content("about/index.md"); }));
  const auto generation = tracking_->TrackingGeneration();
  ASSERT_NE(generation, 0u);

  const auto flushes = cache_->CopyStats()->flushes.load();
  redis_.Cli({"CLIENT", "KILL", "TYPE", "pubsub"});
  ASSERT_EQ(platform::ErrorOf(valkey_->Set(kCtx, key, *EncodeReadFile(kMTime, "while down"), 1000)), nullptr);
  // The loss is published first (so that no read begun after it is kept), then the copy is
  // dropped: wait for both.
  EXPECT_TRUE(eventually(
      [&] { return tracking_->TrackingGeneration() != generation && cache_->CopyStats()->flushes.load() > flushes; }));
  EXPECT_EQ(content("about/index.md"), "while down");

  // Back: a read under the new generation fills the copy and later changes are reported.
  ASSERT_TRUE(tracking_->WaitTracking(std::chrono::steady_clock::now() + 10s));
  ASSERT_TRUE(inCopy([&] { (void)content("about/index.md"); }));
  ASSERT_EQ(platform::ErrorOf(valkey_->Set(kCtx, key, *EncodeReadFile(kMTime, "after"), 1000)), nullptr);
  EXPECT_TRUE(eventually([&] { return content("about/index.md") == "after"; }));
}

// A reading connection that was dropped comes back tracking before it fills the copy.
TEST_F(CacheCopyTest, ReconnectedReadingConnectionTracksAgain) {
  const std::string key = "webdav:read:about/index.md";
  (void)content("about/index.md");
  redis_.Cli({"CLIENT", "KILL", "TYPE", "normal", "SKIPME", "yes"});  // the pool's connections
  EXPECT_TRUE(inCopy([&] { (void)content("about/index.md"); }));
  redis_.Cli({"SET", key, *EncodeReadFile(kMTime, "changed")});
  EXPECT_TRUE(eventually([&] { return content("about/index.md") == "changed"; }));
}

// A trace of reads the copy answered stays current until another client changes what was
// read or an entry expires, and counts its reads again as the reads counted them. Reads
// that went past the copy give no snapshot.
TEST_F(CacheCopyTest, TraceOfCopiedReadsIsCurrentUntilAChange) {
  auto readAll = [&] {
    (void)content("about/index.md");
    (void)cache_->ReadDir("about");
    (void)cache_->Stat("about/cover.jpg");
  };
  ASSERT_TRUE(eventually([&] {
    readAll();
    return cache_->CopyStats()->entries.load() == 3;
  }));
  auto trace = [&] {
    ReadTrace t;
    readAll();
    return t.Finish();
  };
  const auto snapshot = trace();
  ASSERT_TRUE(snapshot.has_value());
  EXPECT_TRUE(snapshot->Current());

  const auto before = cache_->Counters();
  const auto copyHits = cache_->CopyStats()->hits.load();
  snapshot->CountAgain();
  const auto after = cache_->Counters();
  EXPECT_EQ(after.hits - before.hits, 3);
  EXPECT_EQ(after.read_hits - before.read_hits, 1);
  EXPECT_EQ(after.read_dir_hits - before.read_dir_hits, 1);
  EXPECT_EQ(after.stat_hits - before.stat_hits, 1);
  EXPECT_EQ(cache_->CopyStats()->hits.load() - copyHits, 3);

  ASSERT_EQ(
      platform::ErrorOf(valkey_->Set(kCtx, "webdav:read:about/index.md", *EncodeReadFile(kMTime, "# Changed\n"), 1000)),
      nullptr);
  EXPECT_TRUE(eventually([&] { return !snapshot->Current(); }));
  {
    ReadTrace t;
    EXPECT_EQ(content("about/index.md"), "# Changed\n");  // from Valkey: the copy had dropped it
    EXPECT_FALSE(t.Finish().has_value());
  }

  // An entry read with a short time to live ends the snapshot's use when it expires.
  redis_.Cli({"PEXPIRE", "webdav:readdir:about", "300"});
  std::optional<Snapshot> shortLived;
  ASSERT_TRUE(eventually([&] {
    shortLived = trace();
    return shortLived.has_value();
  }));
  EXPECT_TRUE(eventually([&] { return !shortLived->Current(); }));
}

TEST_F(CacheCopyTest, MemoryStaysUnderTheCap) {
  constexpr std::size_t kCap = 256 << 10;
  makeCache(kCap);
  const std::string body(10 << 10, 'x');
  for (int i = 0; i < 100; ++i) source_->Put("big/" + std::to_string(i), body + std::to_string(i), kMTime);
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < 100; ++i) {
      ASSERT_EQ(content("big/" + std::to_string(i)), body + std::to_string(i));
      ASSERT_LE(cache_->CopyStats()->bytes.load(), static_cast<std::int64_t>(kCap));
    }
  }
  EXPECT_GT(cache_->CopyStats()->evictions.load(), 0);
  EXPECT_GT(cache_->CopyStats()->entries.load(), 10);
  // The most recent ones are answered from the copy.
  const auto hits = cache_->CopyStats()->hits.load();
  EXPECT_EQ(content("big/99"), body + "99");
  EXPECT_EQ(cache_->CopyStats()->hits.load(), hits + 1);
}

}  // namespace
}  // namespace davsite::filesystem
