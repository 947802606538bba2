// The cached client at request time, over an in-memory source and a real redis-server.
#include "filesystem/cache/cache.h"

#include <gtest/gtest.h>

#include "cache_fixture.h"
#include "internal/read_file.h"

namespace davsite::filesystem {
namespace {

using testing::kCtx;
using testing::kMTime;

// The source starts each test with three files under "about" and one folder without entries, which
// is why the listings below expect a size of 3. The base SetUp has to run first, because it
// assigns the client that NewCachedClient receives.
class CachedClientTest : public testing::CacheFixture {
 protected:
  void SetUp() override {
    CacheFixture::SetUp();
    // A failed ASSERT in the base SetUp returns only from that function. Without this check the
    // setup would go on with valkey_ still null.
    if (HasFatalFailure()) return;
    source_->Put("about/index.md", "# About\n", kMTime);
    // The explicit length of 7 keeps the zero byte and what follows it; a string built from the
    // bare literal would end after two bytes.
    source_->Put("about/cover.jpg", std::string("\xff\xd8\0jpeg", 7), kMTime);
    source_->Put("about/empty.md", "", kMTime);
    source_->Put("emptydir/", "", kMTime);  // makes "emptydir" exist without entries
    // A refresh period of 18000 seconds goes with the 90000 seconds that the tests expect as the
    // lifetime of a stored entry, five times as long.
    cache_ = NewCachedClient(source_, valkey_, std::chrono::seconds(18000));
  }
};

TEST_F(CachedClientTest, ReadMissStoresEnvelopeThenHits) {
  auto first = cache_->Read("about/cover.jpg");
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(*first, std::string("\xff\xd8\0jpeg", 7));
  const std::string value = stored("webdav:read:about/cover.jpg");
  auto envelope = DecodeReadFile(value);
  ASSERT_TRUE(envelope.has_value()) << value;
  EXPECT_EQ(envelope->content, *first);
  // The content is stored as base64, so bytes that are not valid text survive in JSON: ff d8 00
  // becomes "/9gA", "jpe" becomes "anBl" and the last "g" becomes "Zw==".
  EXPECT_NE(value.find("\"content\":\"/9gAanBlZw==\""), std::string::npos) << value;
  // TTL counts down from the moment of the write, so this exact comparison has to follow the first
  // Read closely.
  EXPECT_EQ(redis_.Cli({"TTL", "webdav:read:about/cover.jpg"}), "90000");
  EXPECT_EQ(cache_->TTLSeconds(), 90000);

  auto second = cache_->Read("about/cover.jpg");
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(*second, *first);
  // The source was read once for two calls, so the second answer came out of redis.
  EXPECT_EQ(source_->reads.load(), 1);
  const auto c = cache_->Counters();
  // One Read hit raises both the counter for reads and the total of hits.
  EXPECT_EQ(c.read_hits, 1);
  EXPECT_EQ(c.hits, 1);
  EXPECT_EQ(c.misses, 1);
  // Comparing whole lists checks the level and the key, and also that the two reads left one miss
  // record and one hit record between them.
  EXPECT_EQ(logs_.Matching("cache miss"), std::vector<std::string>{"DEBUG cache miss key=webdav:read:about/cover.jpg"});
  EXPECT_EQ(logs_.Matching("cache hit"), std::vector<std::string>{"DEBUG cache hit key=webdav:read:about/cover.jpg"});
}

TEST_F(CachedClientTest, EmptyFileAndEmptyFolderAreStoredAndHit) {
  ASSERT_EQ(*cache_->Read("about/empty.md"), "");
  // Even empty content is wrapped in an envelope. A bare empty string in redis would count as no
  // entry, and the file would be fetched from the source each time.
  EXPECT_NE(stored("webdav:read:about/empty.md"), "");
  ASSERT_EQ(*cache_->Read("about/empty.md"), "");
  EXPECT_EQ(source_->reads.load(), 1);

  auto none = cache_->ReadDir("emptydir");
  ASSERT_TRUE(none.has_value()) << platform::Text(none.error());
  EXPECT_TRUE(none->empty());
  // An empty folder has to be stored as "[]", because "null" under a listing key is treated as
  // undecodable and would make each later call a miss.
  EXPECT_EQ(stored("webdav:readdir:emptydir"), "[]");
  EXPECT_TRUE(cache_->ReadDir("emptydir")->empty());
  EXPECT_EQ(source_->readdirs.load(), 1);
  EXPECT_EQ(cache_->Counters().read_dir_hits, 1);
}

TEST_F(CachedClientTest, ReadDirMissReturnsSourceEntriesHitReturnsRecords) {
  // This call goes to the source directly to get the entries to compare with. It also raises the
  // source's own count, which is why 2 is expected at the end.
  auto fresh = source_->ReadDir("about");
  auto miss = cache_->ReadDir("about");
  ASSERT_TRUE(miss.has_value());
  ASSERT_EQ(miss->size(), 3u);
  auto hit = cache_->ReadDir("about");
  ASSERT_TRUE(hit.has_value());
  ASSERT_EQ(hit->size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    auto want = AsFileInfo((*fresh)[i]);
    auto got = AsFileInfo((*hit)[i]);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(got->Name(), want->Name());
    EXPECT_EQ(got->Path(), want->Path());
    // The same type is expected for all three entries, cover.jpg included, so it can't have been
    // worked out from the file name on the way through the cache.
    EXPECT_EQ(got->ContentType(), "text/markdown");
    EXPECT_EQ(got->ModTime(), kMTime);
    // Entries decoded from redis are File records, whatever type the source uses for its own.
    EXPECT_NE(std::dynamic_pointer_cast<const File>((*hit)[i]), nullptr);
  }
  EXPECT_EQ(source_->readdirs.load(), 2);  // one by the test, one by the miss
  const auto c = cache_->Counters();
  EXPECT_EQ(c.read_dir_hits, 1);
  EXPECT_EQ(c.hits, 1);
  EXPECT_EQ(c.read_hits, 0);
}

// Listing and file asked for at once answer as ReadDir then Read would, misses included.
TEST_F(CachedClientTest, ReadDirAndReadAnswersAsTheTwoCallsDo) {
  // With nothing stored, each half goes to the source once and is then stored under the same key
  // that the single call would use.
  auto cold = cache_->ReadDirAndRead("about", "about/index.md");
  ASSERT_TRUE(cold.entries.has_value());
  EXPECT_EQ(cold.entries->size(), 3u);
  ASSERT_TRUE(cold.content.has_value());
  EXPECT_EQ(*cold.content, "# About\n");
  EXPECT_EQ(source_->readdirs.load(), 1);
  EXPECT_EQ(source_->reads.load(), 1);
  EXPECT_NE(stored("webdav:readdir:about"), "<none>");
  EXPECT_NE(stored("webdav:read:about/index.md"), "<none>");

  auto warm = cache_->ReadDirAndRead("about", "about/index.md");
  ASSERT_TRUE(warm.entries.has_value());
  ASSERT_EQ(warm.entries->size(), 3u);
  // Comparing the first entry of both answers shows that the order of the listing survives
  // storing.
  EXPECT_EQ(AsFileInfo((*warm.entries)[0])->Path(), AsFileInfo((*cold.entries)[0])->Path());
  EXPECT_EQ(*warm.content, "# About\n");
  EXPECT_EQ(source_->readdirs.load(), 1);
  EXPECT_EQ(source_->reads.load(), 1);
  const auto c = cache_->Counters();
  EXPECT_EQ(c.read_dir_hits, 1);
  EXPECT_EQ(c.read_hits, 1);
  // Both misses come from the cold call, one for each half; the warm call adds one hit to each of
  // the two specific counters.
  EXPECT_EQ(c.misses, 2);

  // One half missing: the file of another folder, then a missing folder with a known file.
  auto mixed = cache_->ReadDirAndRead("about", "about/missing.md");
  // The listing is still answered although the file doesn't exist: each half carries its own
  // result, and an error in one must not discard the other.
  EXPECT_EQ(mixed.entries->size(), 3u);
  ASSERT_FALSE(mixed.content.has_value());
  EXPECT_TRUE(IsNotExist(mixed.content.error()));
  auto gone = cache_->ReadDirAndRead("nowhere", "about/index.md");
  ASSERT_FALSE(gone.entries.has_value());
  EXPECT_TRUE(IsNotExist(gone.entries.error()));
  EXPECT_EQ(*gone.content, "# About\n");
}

TEST_F(CachedClientTest, StatHitCountsOnlyHits) {
  auto miss = cache_->Stat("about/index.md");
  ASSERT_EQ(miss.err, nullptr);
  auto hit = cache_->Stat("about/index.md");
  ASSERT_EQ(hit.err, nullptr);
  // The two infos may be of different types, so both are turned into File records before they are
  // compared.
  EXPECT_EQ(ParseToFile(*hit.info), ParseToFile(*miss.info));
  EXPECT_EQ(source_->stats.load(), 1);
  const auto c = cache_->Counters();
  EXPECT_EQ(c.hits, 1);
  EXPECT_EQ(c.misses, 1);
  // Stat has no counter of its own. A sum of 0 shows that its hit went into the total alone.
  EXPECT_EQ(c.read_hits + c.read_dir_hits, 0);
}

TEST_F(CachedClientTest, SourceFailuresPassUnchangedAndAreNotStored) {
  auto read = cache_->Read("about/missing.md");
  ASSERT_FALSE(read.has_value());
  EXPECT_TRUE(IsNotExist(read.error()));
  auto list = cache_->ReadDir("missing");
  ASSERT_FALSE(list.has_value());
  auto source = platform::As<SourceError>(list.error());
  ASSERT_NE(source, nullptr);
  EXPECT_EQ(source->op(), "PROPFIND");
  // The call asked for "missing", but the text says "/missing/". That form belongs to the source's
  // error, which the cache hands on as it is.
  EXPECT_EQ(platform::Text(list.error()), "PROPFIND /missing/: 404");
  auto st = cache_->Stat("about/missing.md");
  EXPECT_TRUE(IsNotExist(st.err));
  // The fixture starts a redis-server for each test, so a count of 0 means that none of the three
  // failures left an entry.
  EXPECT_EQ(redis_.Cli({"DBSIZE"}), "0");
  EXPECT_EQ(cache_->Counters().misses, 3);
}

TEST_F(CachedClientTest, PathsAreKeysExactlyAsPassed) {
  // This path differs from the fixture's file only by the leading slash. If the cache normalised
  // its keys, both would share one entry and the third or fourth read would return the wrong
  // content.
  source_->Put("/about/index.md", "rooted", kMTime);
  EXPECT_EQ(*cache_->Read("about/index.md"), "# About\n");
  EXPECT_EQ(*cache_->Read("/about/index.md"), "rooted");
  EXPECT_EQ(*cache_->Read("about/index.md"), "# About\n");
  EXPECT_EQ(*cache_->Read("/about/index.md"), "rooted");
  EXPECT_EQ(redis_.Cli({"DBSIZE"}), "2");
}

TEST_F(CachedClientTest, UndecodableValuesAreMissesAndGetOverwritten) {
  struct Case {
    const char* name;
    std::string key;
    std::string value;
  };
  // Several cases use the same key on purpose: each one replaces the good entry that the call in
  // the case before it has written.
  const Case cases[] = {
      {"read: not json", "webdav:read:about/index.md", "garbage"},
      {"read: bad base64", "webdav:read:about/index.md", R"({"age":"2024-05-01T10:00:00Z","content":"!!!!"})"},
      {"read: wrong type", "webdav:read:about/index.md", R"({"age":"2024-05-01T10:00:00Z","content":5})"},
      {"read: null", "webdav:read:about/index.md", "null"},
      {"readdir: object", "webdav:readdir:about", R"({"name":"x"})"},
      {"readdir: null", "webdav:readdir:about", "null"},
      {"readdir: bad element", "webdav:readdir:about", R"([{"size":"big"}])"},
      {"stat: array", "webdav:stat:about/index.md", "[]"},
      {"stat: null", "webdav:stat:about/index.md", "null"},
      {"stat: bad time", "webdav:stat:about/index.md", R"({"modTime":"soon"})"},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(platform::ErrorOf(valkey_->Set(kCtx, c.key, c.value, 60)), nullptr);
    logs_.Clear();
    // Counters keep adding up over the whole test, so each case compares the difference between
    // two snapshots.
    const auto before = cache_->Counters();
    // The colon after "read" matters: "webdav:readdir:about" doesn't start with "webdav:read:", so
    // listings are not taken for files.
    const bool is_read = c.key.rfind("webdav:read:", 0) == 0;
    if (is_read) {
      EXPECT_EQ(*cache_->Read("about/index.md"), "# About\n") << c.name;
    } else if (c.key.rfind("webdav:readdir:", 0) == 0) {
      EXPECT_EQ(cache_->ReadDir("about")->size(), 3u) << c.name;
    } else {
      EXPECT_EQ(cache_->Stat("about/index.md").info->Name(), "index.md") << c.name;
    }
    const auto after = cache_->Counters();
    EXPECT_EQ(after.misses - before.misses, 1) << c.name;
    // Only Read counts and logs the hit before it finds the value unreadable.
    EXPECT_EQ(after.hits - before.hits, is_read ? 1 : 0) << c.name;
    EXPECT_EQ(after.read_hits - before.read_hits, is_read ? 1 : 0) << c.name;
    EXPECT_EQ(logs_.Matching("could not Unmarshal cache").size(), is_read ? 1u : 0u) << c.name;
    // The call must have replaced the bad value with a fresh encoding; otherwise each request
    // would miss until the entry expired.
    EXPECT_NE(stored(c.key), c.value) << c.name << ": entry not overwritten";
  }
  // An empty stored string is no entry at all: a plain miss, nothing counted as a hit.
  ASSERT_EQ(platform::ErrorOf(valkey_->Set(kCtx, "webdav:read:about/index.md", "", 60)), nullptr);
  const auto before = cache_->Counters();
  EXPECT_EQ(*cache_->Read("about/index.md"), "# About\n");
  EXPECT_EQ(cache_->Counters().hits, before.hits);
}

TEST_F(CachedClientTest, EncodingFailuresAreNotStored) {
  const Time far{253402300800, 0, 0};  // year 10000: no RFC 3339 form
  source_->Put("future/x.md", "x", far);
  auto st = cache_->Stat("future/x.md");
  // Stat reports the encoding failure to its caller, while ReadDir below returns its list without
  // an error. Neither leaves an entry behind.
  EXPECT_NE(st.err, nullptr);
  ASSERT_NE(st.info, nullptr);  // the record comes back together with the error
  EXPECT_EQ(st.info->Name(), "x.md");
  auto list = cache_->ReadDir("future");
  ASSERT_TRUE(list.has_value());
  EXPECT_EQ(list->size(), 1u);
  EXPECT_EQ(*cache_->Read("future/x.md"), "x");  // the envelope's age is now: stored
  EXPECT_EQ(redis_.Cli({"EXISTS", "webdav:stat:future/x.md"}), "0");
  EXPECT_EQ(redis_.Cli({"EXISTS", "webdav:readdir:future"}), "0");
  EXPECT_EQ(redis_.Cli({"EXISTS", "webdav:read:future/x.md"}), "1");
  // The entries that could not be encoded must not produce this log record either.
  EXPECT_TRUE(logs_.Matching("could not marshal file for cache").empty());
}

TEST_F(CachedClientTest, ValkeyLostAndRegained) {
  ASSERT_TRUE(cache_->Read("about/index.md").has_value());
  redis_.Stop();
  // Clearing here drops the miss record of the first Read, so that the count of 9 below covers
  // just the three rounds of three calls.
  logs_.Clear();
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(*cache_->Read("about/index.md"), "# About\n");
    EXPECT_EQ(cache_->ReadDir("about")->size(), 3u);
    EXPECT_EQ(cache_->Stat("about/index.md").err, nullptr);
  }
  EXPECT_EQ(logs_.Matching("cache miss").size(), 9u);
  EXPECT_TRUE(logs_.Matching("cache hit").empty());
  // One read filled the cache and three more went to the source during the outage. After the
  // restart one miss makes it 5, and the last read is a hit.
  EXPECT_EQ(source_->reads.load(), 4);

  ASSERT_TRUE(redis_.Start());  // empty again
  // The client dials again once the backoff after the failed dials ends (at most a second).
  ASSERT_TRUE(
      testsupport::Eventually([&] { return valkey_->Get(kCtx, "probe").has_value(); }, std::chrono::seconds(5)));
  EXPECT_EQ(*cache_->Read("about/index.md"), "# About\n");
  EXPECT_EQ(*cache_->Read("about/index.md"), "# About\n");
  EXPECT_EQ(source_->reads.load(), 5);
}

TEST_F(CachedClientTest, ConcurrentReadersNeverSeeAnotherPathsData) {
  for (int i = 0; i < 20; ++i) source_->Put("p/" + std::to_string(i), "content of " + std::to_string(i), kMTime);
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 100; ++i) {
        // Because 7 and 20 share no factor, each thread passes through all 20 paths in 20 steps.
        // The offset t spreads the threads: at i = 0 they read p/0 to p/7, and at i = 3 thread 0
        // reads p/1.
        const int n = (i * 7 + t) % 20;
        auto got = cache_->Read("p/" + std::to_string(n));
        // Threads only count mismatches in an atomic; the expectation runs after all of them are
        // joined.
        if (!got || *got != "content of " + std::to_string(n)) ++wrong;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
  const auto c = cache_->Counters();
  // Each of the 8 * 100 reads counts once, as a hit or as a miss. The split depends on timing, so
  // only the sum is fixed.
  EXPECT_EQ(c.hits + c.misses, 800);
}

}  // namespace
}  // namespace davsite::filesystem
