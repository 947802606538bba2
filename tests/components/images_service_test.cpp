// The image service under load and with a failing Valkey: admission of misses (Gate),
// shared bodies and single flights (Renditions), and the service over an in-memory content
// store and a Valkey-protocol server whose answers the test chooses.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <latch>
#include <thread>
#include <vector>

#include "components/images/gate.h"
#include "components/images/helpers.h"
#include "components/images/images_internal.h"
#include "components/images/renditions.h"
#include "filesystem/file.h"
#include "imaging/encode_jpeg.h"
#include "support/fake_valkey.h"
#include "support/log_capture.h"
#include "support/memory_fs.h"
#include "valkey/client.h"

namespace davsite::images {
namespace {

using namespace std::chrono_literals;
using testsupport::FakeValkey;
using testsupport::LogCapture;
using testsupport::MemoryFS;

// Waits until cond holds (polling), for at most a minute so a broken build cannot hang.
template <typename Cond>
bool eventually(Cond cond) {
  for (int i = 0; i < 60000; ++i) {
    if (cond()) return true;
    std::this_thread::sleep_for(1ms);
  }
  return false;
}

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
    std::vector<Gate::Ticket> tickets;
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
  std::optional<Gate::Ticket> held(std::move(*gate.Acquire(60, 0ms)));
  std::atomic<int> order{0};
  int bigAt = -1, smallAt = -1;
  // The big one waits first; the small one would fit at once but must not overtake it.
  std::thread big([&] {
    auto t = gate.Acquire(60, 60s);
    bigAt = order++;
    ASSERT_TRUE(t.has_value());
  });
  ASSERT_TRUE(eventually([&] { return gate.Now().waiting == 1; }));
  std::thread small([&] {
    auto t = gate.Acquire(10, 60s);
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
  std::optional<Gate::Ticket> held(std::move(*gate.Acquire(1, 0ms)));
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
  EXPECT_FALSE(Renditions::Await(follow.flight, 1ms).has_value()) << "nothing landed yet";
  auto waiting = std::async(std::launch::async, [&] { return Renditions::Await(follow.flight, 60s); });
  Body body = r.Keep("k", "jpeg");
  r.Land(lead.flight, {body, nullptr});
  auto outcome = waiting.get();
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(outcome->body, body);
  // After the flight the body is found directly; a failed flight leaves nothing behind.
  EXPECT_EQ(r.Join("k").body, body);
  auto failed = r.Join("f");
  ASSERT_TRUE(failed.leader);
  r.Land(failed.flight, {nullptr, platform::New("broken")});
  EXPECT_TRUE(r.Join("f").leader);
  EXPECT_EQ(r.Sizes().second, 1u);
}

platform::Result<std::shared_ptr<valkey::Client>> connect(const FakeValkey& v) {
  valkey::Options opts;
  opts.addr = v.addr();
  return valkey::Client::New(opts);
}

// ---- The service ----

// A store holding one image file, /a.jpg.
std::shared_ptr<MemoryFS> oneImage(std::string bytes) {
  auto fs = std::make_shared<MemoryFS>();
  fs->Put("/a.jpg", std::move(bytes), {}, "image/jpeg");
  return fs;
}

std::string testJpeg(int w, int h) {
  auto img = imaging::Image::Allocate(w, h);
  for (std::size_t i = 0; i < img.size_bytes(); ++i) img.data()[i] = static_cast<uint8_t>(i * 31 % 251);
  return *imaging::EncodeJPEG(img, 90);
}

const std::string kUid = *UIDFromPath("/a.jpg");
const platform::Context kCtx = platform::Context::Background();

// Valkey is a cache: whatever it does, the image is served; only a stored rendition is
// looked up instead of made.
TEST(ImageService, ServesImagesWhateverValkeyAnswers) {
  const std::string source = testJpeg(64, 48);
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
  const std::string source = testJpeg(64, 48);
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
  EXPECT_EQ(valkey.count("SET"), 1);
  for (const auto& r : held) EXPECT_EQ(r.img, held[0].img);
  EXPECT_EQ(valkey.keysOf("SET")[0], "img:" + hash(source, {0, 0, 100}));
}

// While one answer still holds a rendition, the next request for it shares that body and
// asks Valkey nothing.
TEST(ImageService, ConcurrentHitsShareOneBody) {
  const std::string source = testJpeg(64, 48);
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
  const std::string source = testJpeg(64, 48);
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
  const std::string source = testJpeg(1600, 1200);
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
  EXPECT_EQ(valkey.count("SET"), 1);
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

}  // namespace
}  // namespace davsite::images
