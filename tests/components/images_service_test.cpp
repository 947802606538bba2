// The image service under load and with a failing Valkey: admission of misses (Gate),
// shared bodies and single flights (Renditions), and the service over an in-memory content
// store and a Valkey-protocol server whose answers the test chooses.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <latch>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "components/images/helpers.h"
#include "components/images/miss_limit.h"
#include "components/test_jpeg.h"
#include "filesystem/file.h"
#include "imaging/encode_jpeg.h"
#include "internal/gate.h"
#include "internal/images.h"
#include "internal/keeping.h"
#include "internal/renditions.h"
#include "support/fake_valkey.h"
#include "support/log_capture.h"
#include "support/memory_fs.h"
#include "support/process.h"
#include "valkey/client.h"

namespace davsite::images {
namespace {

using namespace std::chrono_literals;
using testsupport::FakeValkey;
using testsupport::LogCapture;
using testsupport::MemoryFS;

// Waits until cond holds, for at most a minute so a broken build cannot hang.
bool eventually(const std::function<bool()>& cond) { return testsupport::Eventually(cond, 60s); }

// ---- Gate ----

TEST(Gate, AdmitsUpToTheSlotsAndTheBudget) {
  const struct {
    const char* name;
    Gate::Limits limits;
    std::vector<std::int64_t> held;  // charges admitted first
    std::int64_t next;
    bool admitted;
  } cases[] = {
      {"a free slot", {2, 100, 8, 20ms}, {10}, 10, true},
      {"no free slot", {2, 100, 8, 20ms}, {10, 10}, 10, false},
      {"within the budget", {4, 100, 8, 20ms}, {60}, 40, true},
      {"over the budget", {4, 100, 8, 20ms}, {60}, 41, false},
      {"larger than the budget, alone", {4, 100, 8, 20ms}, {}, 500, true},
      {"larger than the budget, not alone", {4, 100, 8, 20ms}, {1}, 500, false},
      {"anything after a large one", {4, 100, 8, 20ms}, {500}, 1, false},
      {"no waiting room", {1, 100, 0, 20ms}, {10}, 10, false},
  };
  for (const auto& c : cases) {
    Gate gate(c.limits);
    std::vector<Gate::Admission> tickets;
    for (std::int64_t b : c.held) {
      auto t = gate.Acquire(b, 0ms);
      ASSERT_TRUE(t.has_value()) << c.name;
      tickets.push_back(std::move(*t));
    }
    auto next = gate.Acquire(c.next, 1h);  // the gate's own maxWait bounds the wait
    EXPECT_EQ(next.has_value(), c.admitted) << c.name;
    if (!next) {
      EXPECT_TRUE(platform::Is(next.error(), ErrBusy)) << c.name;
    }
  }
}

TEST(Gate, ReleasesAdmitWaitersInOrder) {
  Gate gate({4, 100, 8, 60s});
  std::optional<Gate::Admission> held(std::move(*gate.Acquire(50, 0ms)));
  std::atomic<int> order{0};
  int bigAt = -1, smallAt = -1;
  // The big one waits first; the small one would fit at once but must not overtake it. Once
  // the big one is in, the small one no longer fits: it comes in when the big one leaves,
  // so the order they record is the order of admission.
  std::thread big([&] {
    auto t = gate.Acquire(60, 60s);
    bigAt = order++;
    ASSERT_TRUE(t.has_value());
  });
  ASSERT_TRUE(eventually([&] { return gate.Now().waiting == 1; }));
  std::thread small([&] {
    auto t = gate.Acquire(41, 60s);
    smallAt = order++;
    ASSERT_TRUE(t.has_value());
  });
  ASSERT_TRUE(eventually([&] { return gate.Now().waiting == 2; }));
  EXPECT_EQ(order.load(), 0);
  held.reset();
  big.join();
  small.join();
  EXPECT_EQ(bigAt, 0);
  EXPECT_EQ(smallAt, 1);
  EXPECT_EQ(gate.Now().inFlight, 0);
  EXPECT_EQ(gate.Now().bytes, 0);
}

TEST(Gate, AFullQueueRefusesAtOnce) {
  Gate gate({1, 100, 1, 60s});
  std::optional<Gate::Admission> held(std::move(*gate.Acquire(1, 0ms)));
  auto first = std::async(std::launch::async, [&] { return gate.Acquire(1, 60s).has_value(); });
  ASSERT_TRUE(eventually([&] { return gate.Now().waiting == 1; }));
  auto second = std::async(std::launch::async, [&] { return gate.Acquire(1, 60s).has_value(); });
  // Refused without queueing: had it queued, the releases below would admit it.
  ASSERT_TRUE(eventually([&] { return second.wait_for(0s) == std::future_status::ready || gate.Now().waiting == 2; }));
  held.reset();
  EXPECT_TRUE(first.get());
  EXPECT_FALSE(second.get());
}

// ---- Renditions ----

TEST(Renditions, ALiveBodyIsSharedAndForgottenWithItsLastReference) {
  Renditions r;
  Body a = r.Keep("k", "jpeg");
  EXPECT_EQ(r.Find("k"), a);
  EXPECT_EQ(r.Keep("k", "other bytes"), a) << "a live body is not replaced";
  EXPECT_EQ(r.Find("x"), nullptr);
  Body copy = a;
  a.reset();
  EXPECT_EQ(r.Find("k"), copy);
  copy.reset();
  EXPECT_EQ(r.Find("k"), nullptr);
  EXPECT_EQ(r.Sizes().first, 0u);
  EXPECT_EQ(*r.Keep("k", "new"), "new");
}

TEST(Renditions, IdenticalMissesFollowOneLeader) {
  Renditions r;
  auto lead = r.Join("k");
  ASSERT_TRUE(lead.leader);
  auto follow = r.Join("k");
  EXPECT_FALSE(follow.leader);
  EXPECT_EQ(follow.flight, lead.flight);
  auto early = Renditions::Await(follow.flight, 1ms);
  ASSERT_FALSE(early.has_value()) << "nothing landed yet";
  EXPECT_EQ(early.error(), Renditions::ErrNotLanded);
  auto waiting = std::async(std::launch::async, [&] { return Renditions::Await(follow.flight, 60s); });
  Body body = r.Keep("k", "jpeg");
  r.Land(lead.flight, body);
  auto outcome = waiting.get();
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(*outcome, body);
  // After the flight the body is found directly; a failed flight leaves nothing behind.
  EXPECT_EQ(r.Join("k").body, body);
  auto failed = r.Join("f");
  ASSERT_TRUE(failed.leader);
  r.Land(failed.flight, platform::Fail(platform::New("broken")));
  EXPECT_TRUE(r.Join("f").leader);
  EXPECT_EQ(r.Sizes().second, 1u);
}

platform::Result<std::shared_ptr<valkey::Client>> connect(const FakeValkey& v) {
  valkey::Options opts;
  opts.addr = v.addr();
  return valkey::Client::New(opts);
}

// ---- The service ----

// The keys of the renditions stored (SET of "img:" keys; locks and source descriptions
// are stored under other prefixes).
std::vector<std::string> renditionStores(FakeValkey& v) {
  std::vector<std::string> keys;
  for (auto& k : v.keysOf("SET")) {
    if (k.starts_with("img:")) keys.push_back(k);
  }
  return keys;
}

// A store holding one image file, /a.jpg.
std::shared_ptr<MemoryFS> oneImage(std::string bytes) {
  auto fs = std::make_shared<MemoryFS>();
  fs->Put("/a.jpg", std::move(bytes), {}, "image/jpeg");
  return fs;
}

using testing::TestJpeg;

const std::string kUid = *UIDFromPath("/a.jpg");
const platform::Context kCtx = platform::Context::Background();

// Valkey is a cache: whatever it does, the image is served; only a stored rendition is
// looked up instead of made.
TEST(ImageService, ServesImagesWhateverValkeyAnswers) {
  const std::string source = TestJpeg(64, 48);
  const struct {
    const char* name;
    const char* get;  // reply to GET
    const char* set;  // reply to SET
    bool stored;      // SET succeeds
  } cases[] = {
      {"miss, stored", "$-1\r\n", "+OK\r\n", true},
      {"lookup fails", "-ERR busy\r\n", "+OK\r\n", true},
      {"store refused", "$-1\r\n", "-OOM command not allowed\r\n", false},
      {"both fail", "-ERR down\r\n", "-ERR down\r\n", false},
      {"connection lost", "", "", false},
  };
  for (const auto& c : cases) {
    LogCapture records;
    FakeValkey valkey(
        [&](const std::vector<std::string>& cmd) { return std::string(cmd[0] == "GET" ? c.get : c.set); });
    auto client = connect(valkey);
    ASSERT_TRUE(client.has_value()) << c.name;
    auto service = New(oneImage(source), *client);
    ImageResult res = service->GetImage(kCtx, kUid, {32, 0, 0});
    EXPECT_EQ(res.err, nullptr) << c.name << ": " << platform::Text(res.err);
    ASSERT_NE(res.img, nullptr) << c.name;
    EXPECT_EQ(res.img->substr(0, 2), "\xff\xd8") << c.name;
    EXPECT_EQ(res.mimeType, "image/jpeg") << c.name;
    EXPECT_EQ(res.storeErr == nullptr, c.stored) << c.name;
    const auto logged = records.Containing("could not store rendition");
    EXPECT_EQ(logged.size(), c.stored ? 0u : 1u) << c.name;
    if (!c.stored && !logged.empty()) {
      EXPECT_NE(logged[0].find("ERROR"), std::string::npos) << logged[0];
      EXPECT_NE(logged[0].find("key=img:"), std::string::npos) << logged[0];
    }
  }
}

TEST(ImageService, AStoredRenditionIsAHit) {
  const std::string source = TestJpeg(64, 48);
  const std::string key = "img:" + hash(source, {32, 0, 0});
  FakeValkey valkey([&](const std::vector<std::string>& cmd) -> std::string {
    if (cmd[0] == "GET" && cmd[1] == key) return "$6\r\nstored\r\n";
    return cmd[0] == "GET" ? "$-1\r\n" : "+OK\r\n";
  });
  auto service = New(oneImage(source), *connect(valkey));
  // w=32 as such, and options that come to the same output: one key, one stored body.
  for (Options o : {Options{32, 0, 0}, Options{32, 5000, 0}, Options{32, 0, 80}, Options{0, 24, 0}}) {
    ImageResult res = service->GetImage(kCtx, kUid, o);
    ASSERT_NE(res.img, nullptr);
    EXPECT_EQ(*res.img, "stored") << o.Width << " " << o.Height << " " << o.Quality;
  }
  // q=101..120 are all q=100: the first one makes and stores it, the rest find it alive.
  std::vector<ImageResult> held;
  for (int q = 101; q <= 120; ++q) held.push_back(service->GetImage(kCtx, kUid, {0, 0, q}));
  ASSERT_EQ(renditionStores(valkey).size(), 1u);
  for (const auto& r : held) EXPECT_EQ(r.img, held[0].img);
  EXPECT_EQ(renditionStores(valkey)[0], "img:" + hash(source, {0, 0, 100}));
}

// While one answer still holds a rendition, the next request for it shares that body and
// asks Valkey nothing.
TEST(ImageService, ConcurrentHitsShareOneBody) {
  const std::string source = TestJpeg(64, 48);
  FakeValkey valkey([](const std::vector<std::string>& cmd) -> std::string {
    return cmd[0] == "GET" ? "$4\r\njpeg\r\n" : "+OK\r\n";
  });
  auto service = New(oneImage(source), *connect(valkey));
  ImageResult first = service->GetImage(kCtx, kUid, {});
  ImageResult second = service->GetImage(kCtx, kUid, {});
  ASSERT_NE(first.img, nullptr);
  EXPECT_EQ(first.img, second.img);
  EXPECT_EQ(valkey.count("GET"), 1);
  first = {};
  second = {};
  EXPECT_NE(service->GetImage(kCtx, kUid, {}).img, nullptr);
  EXPECT_EQ(valkey.count("GET"), 2) << "a body no answer holds is looked up again";
}

// Requests for one rendition arriving together cost one GET, not a copy of the value each.
TEST(ImageService, HitsArrivingTogetherAskValkeyOnce) {
  const std::string source = TestJpeg(64, 48);
  FakeValkey valkey([](const std::vector<std::string>& cmd) -> std::string {
    if (cmd[0] == "GET") std::this_thread::sleep_for(20ms);  // a large value takes a while
    return cmd[0] == "GET" ? "$4\r\njpeg\r\n" : "+OK\r\n";
  });
  auto fs = oneImage(source);
  auto service = New(fs, *connect(valkey));
  constexpr int kRequests = 16;
  std::latch together(kRequests);
  fs->HoldReads(&together);
  std::vector<ImageResult> results(kRequests);
  std::vector<std::thread> threads;
  for (int i = 0; i < kRequests; ++i) threads.emplace_back([&, i] { results[i] = service->GetImage(kCtx, kUid, {}); });
  for (auto& t : threads) t.join();
  for (const auto& r : results) EXPECT_EQ(r.img, results[0].img);
  EXPECT_EQ(*results[0].img, "jpeg");
  EXPECT_EQ(valkey.count("GET"), 1);
}

// Identical misses arriving together make the rendition once.
TEST(ImageService, IdenticalMissesMakeTheRenditionOnce) {
  const std::string source = TestJpeg(1600, 1200);
  FakeValkey valkey(
      [](const std::vector<std::string>& cmd) -> std::string { return cmd[0] == "GET" ? "$-1\r\n" : "+OK\r\n"; });
  auto fs = oneImage(source);
  auto service = New(fs, *connect(valkey));
  constexpr int kRequests = 8;
  std::latch together(kRequests);
  fs->HoldReads(&together);
  std::vector<ImageResult> results(kRequests);
  std::vector<std::thread> threads;
  for (int i = 0; i < kRequests; ++i) {
    threads.emplace_back([&, i] { results[i] = service->GetImage(kCtx, kUid, {800, 0, 0}); });
  }
  for (auto& t : threads) t.join();
  for (const auto& r : results) {
    EXPECT_EQ(r.err, nullptr) << platform::Text(r.err);
    EXPECT_EQ(r.img, results[0].img);
  }
  EXPECT_EQ(renditionStores(valkey).size(), 1u);
}

// A Valkey that keeps what it is sent: GET, SET (with NX: only when absent) and the lock's
// release script (as a DEL). The test may hold GETs of a key prefix until it lets them go,
// and refuse SETs of a key prefix.
class StoringValkey {
 public:
  std::string answer(const std::vector<std::string>& cmd) {
    std::unique_lock lock(mu_);
    if (cmd[0] == "GET") {
      ++waiting_;
      held_.wait(lock, [&] { return holdPrefix_.empty() || !cmd[1].starts_with(holdPrefix_); });
      --waiting_;
      auto it = values_.find(cmd[1]);
      return it == values_.end() ? "$-1\r\n" : "$" + std::to_string(it->second.size()) + "\r\n" + it->second + "\r\n";
    }
    if (cmd[0] == "SET") {
      if (!refusePrefix_.empty() && cmd[1].starts_with(refusePrefix_)) return "-OOM command not allowed\r\n";
      const bool nx = cmd.size() > 3 && cmd[3] == "NX";
      if (nx && values_.contains(cmd[1])) return "$-1\r\n";
      values_[cmd[1]] = cmd[2];
      return "+OK\r\n";
    }
    if (cmd[0] == "EVAL") return values_.erase(cmd[3]) ? ":1\r\n" : ":0\r\n";
    return "-ERR unknown command\r\n";
  }
  void Hold(std::string prefix) {
    {
      std::lock_guard lock(mu_);
      holdPrefix_ = std::move(prefix);
    }
    held_.notify_all();  // GETs of another prefix go on
  }
  // Returns the number of GETs being answered or held.
  int Waiting() {
    std::lock_guard lock(mu_);
    return waiting_;
  }
  void Release() {
    Hold("");
    held_.notify_all();
  }
  void RefuseSets(std::string prefix) {
    std::lock_guard lock(mu_);
    refusePrefix_ = std::move(prefix);
  }
  bool Has(const std::string& key) {
    std::lock_guard lock(mu_);
    return values_.contains(key);
  }
  FakeValkey& server() { return server_; }

 private:
  std::mutex mu_;
  std::condition_variable held_;
  std::map<std::string, std::string> values_;  // guarded by mu_
  std::string holdPrefix_;                     // guarded by mu_
  std::string refusePrefix_;                   // guarded by mu_
  int waiting_ = 0;                            // guarded by mu_
  FakeValkey server_{[this](const std::vector<std::string>& cmd) { return answer(cmd); }};
};

const filesystem::Time kMtime{1700000000, 0, 0};

// A hit needs the source's metadata and the rendition, not the source: its description is
// remembered for the version the metadata names, and a new version is read again.
TEST(ImageService, AHitReadsNoSource) {
  StoringValkey valkey;
  auto fs = std::make_shared<MemoryFS>();
  const std::string first = TestJpeg(64, 48);
  fs->Put("/a.jpg", first, kMtime, "image/jpeg");
  auto service = New(fs, *connect(valkey.server()));
  ASSERT_NE(service->GetImage(kCtx, kUid, {32, 0, 0}).img, nullptr);  // made, not kept alive
  EXPECT_TRUE(valkey.Has("img:" + hash(first, {32, 0, 0})));
  const struct {
    const char* name;
    Options options;
    int reads, made;  // totals afterwards
  } steps[] = {
      {"hit", {32, 0, 0}, 1, 1},
      {"same output, other options", {32, 9999, 0}, 1, 1},
      {"miss: the bytes are read to be decoded", {16, 0, 0}, 2, 2},
      {"hit again", {16, 0, 0}, 2, 2},
  };
  for (const auto& s : steps) {
    ImageResult res = service->GetImage(kCtx, kUid, s.options);
    ASSERT_NE(res.img, nullptr) << s.name << ": " << platform::Text(res.err);
    EXPECT_EQ(fs->reads.load(), s.reads) << s.name;
    EXPECT_EQ(service->Counts().made, s.made) << s.name;
  }
  // An edit gives another version: read, and its own key.
  const std::string second = TestJpeg(80, 48);
  fs->Put("/a.jpg", second, {kMtime.unix_seconds + 60, 0, 0}, "image/jpeg");
  ASSERT_NE(service->GetImage(kCtx, kUid, {32, 0, 0}).img, nullptr);
  EXPECT_EQ(fs->reads.load(), 3);
  EXPECT_TRUE(valkey.Has("img:" + hash(second, {32, 0, 0})));
  // Another instance finds the description in Valkey and reads nothing for a hit.
  auto other = New(fs, *connect(valkey.server()));
  ASSERT_NE(other->GetImage(kCtx, kUid, {32, 0, 0}).img, nullptr);
  EXPECT_EQ(fs->reads.load(), 3);
  EXPECT_EQ(other->Counts().made, 0);
}

// A description Valkey refused is not remembered here either: the next request reads the
// source again (and so stores it through the content store), until Valkey takes it, as
// another instance would otherwise find neither the source nor its description.
TEST(ImageService, ADescriptionValkeyRefusedIsDescribedAgain) {
  StoringValkey valkey;
  auto fs = std::make_shared<MemoryFS>();
  fs->Put("/a.jpg", TestJpeg(64, 48), kMtime, "image/jpeg");
  auto service = New(fs, *connect(valkey.server()));
  valkey.RefuseSets("imgsrc:");
  const struct {
    const char* name;
    bool refuse;
    int reads;  // total afterwards
  } steps[] = {
      {"miss, description refused", true, 1},
      {"hit, described again", true, 2},
      {"hit, described and stored", false, 3},
      {"hit, remembered", false, 3},
  };
  for (const auto& s : steps) {
    valkey.RefuseSets(s.refuse ? "imgsrc:" : "");
    ImageResult res = service->GetImage(kCtx, kUid, {32, 0, 0});
    ASSERT_NE(res.img, nullptr) << s.name << ": " << platform::Text(res.err);
    EXPECT_EQ(fs->reads.load(), s.reads) << s.name;
  }
}

// Metadata that stays the same over an edit of the same size (a clock that did not move)
// is caught at the next miss, which reads the bytes: from then on the new bytes count.
TEST(ImageService, AStaleDescriptionIsCorrectedOnAMiss) {
  StoringValkey valkey;
  auto fs = std::make_shared<MemoryFS>();
  std::string a = TestJpeg(64, 48), b = TestJpeg(48, 64);
  const std::size_t size = std::max(a.size(), b.size()) + 8;  // trailing bytes after the picture are ignored
  a.resize(size, '\0');
  b.resize(size, '\0');
  fs->Put("/a.jpg", a, kMtime, "image/jpeg");
  auto service = New(fs, *connect(valkey.server()));
  ASSERT_NE(service->GetImage(kCtx, kUid, {32, 0, 0}).img, nullptr);
  fs->Put("/a.jpg", b, kMtime, "image/jpeg");
  ImageResult res = service->GetImage(kCtx, kUid, {16, 0, 0});
  ASSERT_NE(res.img, nullptr) << platform::Text(res.err);
  EXPECT_TRUE(valkey.Has("img:" + hash(b, canonicalOptions(48, 64, {16, 0, 0}))));
  EXPECT_FALSE(valkey.Has("img:" + hash(a, canonicalOptions(64, 48, {16, 0, 0}))));
  ASSERT_NE(service->GetImage(kCtx, kUid, {32, 0, 0}).img, nullptr);
  EXPECT_TRUE(valkey.Has("img:" + hash(b, canonicalOptions(48, 64, {32, 0, 0}))));
}

// A stale description gives a key that names no rendition of the bytes read. The miss
// finds that out when it reads them, and then seeks the rendition under the key of those
// bytes: it joins that key's flight and takes that key's lock before it makes it, stores it
// under that key only, and answers the requests that followed the stale key with it.
TEST(ImageService, AStaleDescriptionIsMadeUnderTheKeyOfTheBytesRead) {
  StoringValkey valkey;
  auto fs = std::make_shared<MemoryFS>();
  std::string a = TestJpeg(64, 48), b = TestJpeg(48, 64);
  const std::size_t size = std::max(a.size(), b.size()) + 8;
  a.resize(size, '\0');
  b.resize(size, '\0');
  fs->Put("/a.jpg", a, kMtime, "image/jpeg");
  auto service = New(fs, *connect(valkey.server()));
  ASSERT_NE(service->GetImage(kCtx, kUid, {32, 0, 0}).img, nullptr);  // a is described and remembered
  fs->Put("/a.jpg", b, kMtime, "image/jpeg");                         // same size, same time
  const Options wanted{16, 0, 0};
  const std::string stale = "img:" + hash(a, canonicalOptions(64, 48, wanted));
  const std::string fresh = "img:" + hash(b, canonicalOptions(48, 64, wanted));

  constexpr int kStale = 4;  // the leader and the requests that follow it under the stale key
  valkey.Hold(stale);
  std::vector<ImageResult> results(kStale + 1);
  std::vector<std::thread> threads;
  for (int i = 0; i < kStale; ++i) threads.emplace_back([&, i] { results[i] = service->GetImage(kCtx, kUid, wanted); });
  ASSERT_TRUE(eventually([&] { return valkey.Waiting() == 1 && service->Counts().sourcesKnown >= kStale; }));
  valkey.Hold(fresh);  // the leader reads b, and looks the rendition up under the fresh key
  ASSERT_TRUE(eventually([&] { return service->Counts().sourceReads == 2 && valkey.Waiting() == 1; }));
  // A request that knows b now asks for the fresh key, whose flight the leader leads.
  threads.emplace_back([&] { results[kStale] = service->GetImage(kCtx, kUid, wanted); });
  ASSERT_TRUE(eventually([&] { return service->Counts().sourcesKnown >= kStale + 1; }));
  valkey.Release();
  for (auto& t : threads) t.join();

  for (const auto& r : results) {
    ASSERT_EQ(r.err, nullptr) << platform::Text(r.err);
    EXPECT_EQ(*r.img, *results[0].img);
  }
  EXPECT_EQ(service->Counts().made, 2) << "the first request's rendition and this one";
  EXPECT_TRUE(valkey.Has(fresh));
  EXPECT_FALSE(valkey.Has(stale));
  const auto sets = valkey.server().keysOf("SET");
  EXPECT_NE(std::find(sets.begin(), sets.end(), "imglock:" + fresh.substr(4)), sets.end())
      << "the rendition is made under the lock of its own key";
}

// The format is part of the rendition: each is made, stored under its own key (JPEG's as it
// always was) and answered with its own content type, also from the store.
TEST(ImageService, EachFormatIsItsOwnRendition) {
  StoringValkey valkey;
  const std::string source = TestJpeg(64, 48);
  auto service = New(oneImage(source), *connect(valkey.server()));
  const struct {
    imaging::OutputFormat format;
    const char* contentType;
    std::string_view magic;  // at offset 0, or 4 for ISO media files
    std::size_t at;
  } cases[] = {
      {imaging::OutputFormat::kJpeg, "image/jpeg", "\xff\xd8", 0},
      {imaging::OutputFormat::kWebp, "image/webp", "RIFF", 0},
      {imaging::OutputFormat::kAvif, "image/avif", "ftypavif", 4},
  };
  std::set<std::string> keys;
  for (const auto& c : cases) {
    const Options o{32, 0, 30, c.format};  // q=30: each format is made as itself
    const std::string key = "img:" + hash(source, o);
    keys.insert(key);
    ImageResult made = service->GetImage(kCtx, kUid, o);
    ASSERT_NE(made.img, nullptr) << c.contentType << ": " << platform::Text(made.err);
    EXPECT_EQ(made.mimeType, c.contentType);
    EXPECT_EQ(made.img->substr(c.at, c.magic.size()), c.magic) << c.contentType;
    EXPECT_TRUE(valkey.Has(key)) << c.contentType;
    made = {};  // no longer alive: the next answer comes from the store
    auto other = New(oneImage(source), *connect(valkey.server()));
    ImageResult stored = other->GetImage(kCtx, kUid, o);
    ASSERT_NE(stored.img, nullptr);
    EXPECT_EQ(stored.mimeType, c.contentType);
    EXPECT_EQ(other->Counts().made, 0) << c.contentType;
  }
  EXPECT_EQ(keys.size(), 3u);
}

// A picture that has no setting in the format asked for as close to the source as the
// JPEG and smaller is answered as that JPEG, with JPEG's content type, made and from the
// store alike.
TEST(ImageService, APictureNoFormatMatchesIsAnsweredAsJpeg) {
  StoringValkey valkey;
  const std::string source = TestJpeg(64, 48);  // fine stripes: at q=100 only JPEG keeps them
  auto service = New(oneImage(source), *connect(valkey.server()));
  for (const auto format : {imaging::OutputFormat::kWebp, imaging::OutputFormat::kAvif}) {
    const Options o{0, 0, 100, format};
    ImageResult made = service->GetImage(kCtx, kUid, o);
    ASSERT_NE(made.img, nullptr) << imaging::NameOf(format) << ": " << platform::Text(made.err);
    EXPECT_EQ(made.mimeType, "image/jpeg") << imaging::NameOf(format);
    EXPECT_TRUE(made.img->starts_with("\xff\xd8")) << imaging::NameOf(format);
    made = {};
    auto other = New(oneImage(source), *connect(valkey.server()));
    ImageResult stored = other->GetImage(kCtx, kUid, o);
    ASSERT_NE(stored.img, nullptr);
    EXPECT_EQ(stored.mimeType, "image/jpeg") << imaging::NameOf(format);
    EXPECT_EQ(other->Counts().made, 0) << imaging::NameOf(format);
  }
}

// A burst of identical first requests for a new image: the source is read once and the
// rendition made once; every answer shares that one body.
TEST(ImageService, ABurstOfIdenticalMissesDoesTheWorkOnce) {
  LogCapture records;
  StoringValkey valkey;
  valkey.Hold("img:");  // the leader's lookup waits until every request is in
  auto fs = std::make_shared<MemoryFS>();
  fs->Put("/a.jpg", TestJpeg(1600, 1200), kMtime, "image/jpeg");
  auto service = New(fs, *connect(valkey.server()));
  constexpr int kRequests = 128;
  std::latch start(kRequests);
  std::vector<ImageResult> results(kRequests);
  std::vector<std::thread> threads;
  for (int i = 0; i < kRequests; ++i) {
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      results[i] = service->GetImage(kCtx, kUid, {800, 0, 0});
    });
  }
  // The other requests have their description (shared or remembered) before they join.
  EXPECT_TRUE(eventually([&] { return service->Counts().sourcesKnown == kRequests - 1; }));
  valkey.Release();
  for (auto& t : threads) t.join();
  for (const auto& r : results) {
    ASSERT_EQ(r.err, nullptr) << platform::Text(r.err);
    EXPECT_EQ(r.img, results[0].img);
  }
  const Counters c = service->Counts();
  EXPECT_EQ(c.sourceReads, 1);
  EXPECT_EQ(fs->reads.load(), 1);
  EXPECT_EQ(c.made, 1);
  EXPECT_GT(c.shared, 0);
  EXPECT_EQ(records.Matching("rendition shared").size(), 1u);
}

TEST(ImageService, UndecodableSourcesFailBeforeAnyLookup) {
  FakeValkey valkey([](const std::vector<std::string>&) -> std::string { return "$-1\r\n"; });
  auto service = New(oneImage("GIF89a..."), *connect(valkey));
  ImageResult res = service->GetImage(kCtx, kUid, {});
  EXPECT_EQ(platform::Text(res.err), "image: unknown format");
  EXPECT_EQ(res.img, nullptr);
  EXPECT_EQ(valkey.count("GET"), 0);
}

TEST(ImageService, TellsIdentifiersThatNameNothingFromOtherFailures) {
  auto fs = oneImage("GIF89a...");
  fs->Put("/notes.txt", "text", {}, "text/plain");
  auto service = New(fs, nullptr);
  const struct {
    const char* name;
    std::string uid;
    bool namesNothing;
  } cases[] = {
      {"does not decode", "!!not-an-identifier", true},
      {"no such file", *UIDFromPath("/missing.jpg"), true},
      {"a \"..\" segment", *UIDFromPath("/x/../a.jpg"), true},
      {"not an image", *UIDFromPath("/notes.txt"), false},
      {"undecodable source", kUid, false},
  };
  for (const auto& c : cases) {
    ImageResult res = service->GetImage(kCtx, c.uid, {});
    ASSERT_NE(res.err, nullptr) << c.name;
    EXPECT_EQ(NamesNothing(res.err), c.namesNothing) << c.name << ": " << platform::Text(res.err);
  }
  // The texts stay as they were.
  EXPECT_TRUE(
      platform::Text(service->GetImage(kCtx, "!!not-an-identifier", {}).err).starts_with("could not get path: "));
}

// Renditions the site links are kept 48 hours; others an hour, at most 16 per source; the
// rest are made and sent without being stored.
TEST(ImageService, OnlyLinkedRenditionsAreKeptLong) {
  const std::string source = TestJpeg(640, 480);
  std::mutex mu;
  std::map<std::string, std::string> expiry;  // rendition key -> EX
  FakeValkey valkey([&](const std::vector<std::string>& cmd) -> std::string {
    if (cmd[0] == "SET" && cmd[1].starts_with("img:") && cmd.size() >= 5) {
      std::lock_guard lock(mu);
      expiry[cmd[1]] = cmd[4];
    }
    return cmd[0] == "GET" ? "$-1\r\n" : "+OK\r\n";
  });
  auto service = New(oneImage(source), *connect(valkey));
  const struct {
    Options asked;
    const char* ex;
  } linked[] = {{{300, 0, 0}, "172800"}, {{300, 0, 80}, "172800"}, {{0, 0, 0}, "172800"},  {{2100, 0, 0}, "172800"},
                {{0, 480, 0}, "172800"}, {{301, 0, 0}, "3600"},    {{300, 0, 81}, "3600"}, {{0, 200, 0}, "3600"}};
  for (const auto& c : linked) {
    ImageResult res = service->GetImage(kCtx, kUid, c.asked);
    ASSERT_EQ(res.err, nullptr);
    const std::string key = "img:" + hash(source, canonicalOptions(640, 480, c.asked));
    std::lock_guard lock(mu);
    EXPECT_EQ(expiry[key], c.ex) << c.asked.Width << " " << c.asked.Height << " " << c.asked.Quality;
  }
  // Three others so far; a flood of random widths stores only up to the cap, and is served.
  for (int w = 401; w < 441; ++w) {
    ImageResult res = service->GetImage(kCtx, kUid, {w, 0, 0});
    ASSERT_NE(res.img, nullptr) << w;
  }
  std::size_t others = 0;
  for (const auto& [key, ex] : expiry) others += ex == "3600";
  EXPECT_EQ(others, Keeping::kOthersPerSource);
}

// A client past its allowance of misses is refused with the time to wait; hits, other
// clients and requests that name no client are not counted against it.
TEST(ImageService, MissesCountAgainstTheirClient) {
  Limits limits;
  limits.missesPerSecond = 0.01;
  limits.missBurst = 2;
  auto service = New(oneImage(TestJpeg(64, 48)), nullptr, limits);
  const auto a = WithMissClient(kCtx, "192.0.2.1");
  ImageResult first = service->GetImage(a, kUid, {10, 0, 0});
  ASSERT_EQ(first.err, nullptr);
  ASSERT_EQ(service->GetImage(a, kUid, {11, 0, 0}).err, nullptr);
  ImageResult refused = service->GetImage(a, kUid, {12, 0, 0});
  EXPECT_TRUE(platform::Is(refused.err, ErrTooManyMisses)) << platform::Text(refused.err);
  EXPECT_EQ(RetryAfter(refused.err), 100);
  EXPECT_EQ(refused.img, nullptr);
  EXPECT_EQ(service->GetImage(a, kUid, {10, 0, 0}).err, nullptr) << "a body still held is no miss";
  EXPECT_EQ(service->GetImage(WithMissClient(kCtx, "192.0.2.2"), kUid, {12, 0, 0}).err, nullptr);
  EXPECT_EQ(service->GetImage(kCtx, kUid, {13, 0, 0}).err, nullptr);
  EXPECT_EQ(RetryAfter(ErrBusy), 0);
}

// Bytes that cannot be decoded are decoded (and reported) once per version of the file:
// later requests, whatever their options, fail at once with the same text, marked as
// reported; a new version is tried again.
TEST(ImageService, UndecodableSourcesAreReportedOncePerVersion) {
  const std::string jpeg = TestJpeg(64, 48);
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"unknown format", "GIF89a..."},
      {"cut in its scan", jpeg.substr(0, jpeg.size() / 2)},
  };
  for (const auto& c : cases) {
    auto fs = std::make_shared<MemoryFS>();
    fs->Put("/a.jpg", c.bytes, kMtime, "image/jpeg");
    auto service = New(fs, nullptr);
    ImageResult first = service->GetImage(kCtx, kUid, {10, 0, 0});
    ASSERT_NE(first.err, nullptr) << c.name;
    EXPECT_FALSE(AlreadyReported(first.err)) << c.name;
    const auto reads = service->Counts().sourceReads;
    for (int w : {10, 20, 0}) {
      ImageResult again = service->GetImage(kCtx, kUid, {w, 0, 0});
      EXPECT_TRUE(AlreadyReported(again.err)) << c.name << " " << w;
      EXPECT_EQ(platform::Text(again.err), platform::Text(first.err)) << c.name;
    }
    EXPECT_EQ(service->Counts().sourceReads, reads) << c.name << ": the source is not read again";
    fs->Put("/a.jpg", c.bytes, {kMtime.unix_seconds + 1, 0, 0}, "image/jpeg");
    EXPECT_FALSE(AlreadyReported(service->GetImage(kCtx, kUid, {10, 0, 0}).err)) << c.name << ": a new version";
  }
}

}  // namespace
}  // namespace davsite::images
