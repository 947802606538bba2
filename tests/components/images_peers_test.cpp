// Several image services on one redis-server, as instances of the site on one Valkey: a
// rendition they miss at the same moment is made once, a lock whose holder died is waited
// out, and with Valkey gone each one makes its own.
#include <gtest/gtest.h>

#include <future>
#include <latch>
#include <thread>

#include "components/images/helpers.h"
#include "components/images/images.h"
#include "components/test_jpeg.h"
#include "imaging/encode_jpeg.h"
#include "internal/images.h"
#include "support/memory_fs.h"
#include "support/process.h"
#include "support/servers.h"
#include "valkey/client.h"

namespace davsite::images {
namespace {

using namespace std::chrono_literals;
using testsupport::MemoryFS;
using testsupport::RedisServer;

const platform::Context kCtx = platform::Context::Background();
const std::string kUid = *UIDFromPath("/a.jpg");

using testing::TestJpeg;

// Waits until cond holds, for at most a minute.
bool eventually(const std::function<bool()>& cond) { return testsupport::Eventually(cond, 60s); }

class ImagePeers : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(redis_.Start()); }

  // An instance: its own content store (the same file, as one WebDAV folder gives it) and
  // its own connections.
  std::shared_ptr<const Service> instance(Limits limits = {}) {
    auto fs = std::make_shared<MemoryFS>();
    fs->Put("/a.jpg", source_, {1700000000, 0, 0}, "image/jpeg");
    valkey::Options opts;
    opts.addr = redis_.addr();
    auto client = valkey::Client::New(opts);
    EXPECT_TRUE(client.has_value());
    return New(fs, client ? *client : nullptr, limits);
  }
  std::string lockKey(const Options& o) const { return "imglock:" + hash(source_, o); }

  RedisServer redis_;
  const std::string source_ = TestJpeg(1200, 900);
  const Options opts_{300, 0, 0};
};

TEST_F(ImagePeers, AMissOfTwoInstancesAtOnceIsMadeOnce) {
  for (int round = 0; round < 5; ++round) {
    redis_.Cli({"FLUSHALL"});
    auto a = instance(), b = instance();
    std::latch start(2);
    auto ask = [&](const std::shared_ptr<const Service>& s) {
      start.arrive_and_wait();
      return s->GetImage(kCtx, kUid, opts_);
    };
    auto ra = std::async(std::launch::async, ask, a), rb = std::async(std::launch::async, ask, b);
    ImageResult x = ra.get(), y = rb.get();
    ASSERT_EQ(x.err, nullptr) << platform::Text(x.err);
    ASSERT_EQ(y.err, nullptr) << platform::Text(y.err);
    EXPECT_TRUE(*x.img == *y.img) << "one rendition";
    EXPECT_EQ(a->Counts().made + b->Counts().made, 1) << "round " << round;
    EXPECT_EQ(redis_.Cli({"EXISTS", lockKey(opts_)}), "0") << "the lock is released";
  }
}

// A waiter polls the rendition while another holds the lock, and takes what it stores.
TEST_F(ImagePeers, AWaiterTakesWhatTheHolderStores) {
  auto waiter = instance();
  ASSERT_EQ(redis_.Cli({"SET", lockKey(opts_), "other-holder", "PX", "60000"}), "OK");
  auto res = std::async(std::launch::async, [&] { return waiter->GetImage(kCtx, kUid, opts_); });
  ASSERT_TRUE(eventually([&] { return waiter->Counts().peerWaits == 1; }));
  redis_.Cli({"SET", "img:" + hash(source_, opts_), "made elsewhere"});
  redis_.Cli({"DEL", lockKey(opts_)});
  ImageResult r = res.get();
  ASSERT_NE(r.img, nullptr) << platform::Text(r.err);
  EXPECT_EQ(*r.img, "made elsewhere");
  EXPECT_EQ(waiter->Counts().made, 0);
  EXPECT_EQ(waiter->Counts().peerFound, 1);
}

// A holder that died leaves its lock until it expires; the waiter makes the rendition
// once its wait runs out, and stores it for everyone.
TEST_F(ImagePeers, ALockOfADeadHolderIsWaitedOutThenMadeHere) {
  Limits limits;
  limits.peerWait = 200ms;
  auto waiter = instance(limits);
  ASSERT_EQ(redis_.Cli({"SET", lockKey(opts_), "dead-holder", "PX", "600000"}), "OK");
  ImageResult r = waiter->GetImage(kCtx, kUid, opts_);
  ASSERT_EQ(r.err, nullptr) << platform::Text(r.err);
  const Counters c = waiter->Counts();
  EXPECT_EQ(c.made, 1);
  EXPECT_EQ(c.peerTimeouts, 1);
  EXPECT_EQ(redis_.Cli({"STRLEN", "img:" + hash(source_, opts_)}), std::to_string(r.img->size()));
  EXPECT_EQ(redis_.Cli({"GET", lockKey(opts_)}), "dead-holder") << "another's lock is left alone";
}

TEST_F(ImagePeers, WithValkeyGoneEachInstanceMakesItsOwn) {
  auto a = instance(), b = instance();
  redis_.Stop();
  for (const auto& s : {a, b}) {
    ImageResult r = s->GetImage(kCtx, kUid, opts_);
    ASSERT_NE(r.img, nullptr) << platform::Text(r.err);
    EXPECT_NE(r.storeErr, nullptr);
    EXPECT_EQ(s->Counts().made, 1);
    EXPECT_EQ(s->Counts().peerWaits, 0);
  }
}

// A Valkey that restarted has lost what it held: an instance that remembers a source's
// description stores it again (and reads the source through the content store again),
// so that another instance finds both in Valkey.
TEST_F(ImagePeers, AfterValkeyRestartedADescriptionIsStoredAgain) {
  auto a = instance();
  ASSERT_EQ(a->GetImage(kCtx, kUid, opts_).err, nullptr);
  ASSERT_NE(redis_.Cli({"KEYS", "imgsrc:*"}), "");
  redis_.Stop();
  EXPECT_NE(a->GetImage(kCtx, kUid, opts_).img, nullptr) << "served while Valkey is down";
  ASSERT_TRUE(redis_.Start());
  ASSERT_EQ(redis_.Cli({"KEYS", "imgsrc:*"}), "") << "a restarted Valkey starts empty here";
  // Stored again once the client dials after its backoff ends (at most a second).
  EXPECT_TRUE(eventually([&] {
    return a->GetImage(kCtx, kUid, opts_).img != nullptr && redis_.Cli({"KEYS", "imgsrc:*"}) != "";
  }));
}

}  // namespace
}  // namespace davsite::images
