// One client against the cache: random image parameters against a Valkey whose memory is
// capped a little above what the content fills must not push the content out of it, and
// a client past its allowance of new renditions is told to come back later while others
// are served.
#include <gtest/gtest.h>

#include <future>
#include <random>
#include <string>
#include <vector>

#include "components/images/helpers.h"
#include "imaging/encode_jpeg.h"
#include "imaging/image.h"
#include "site_process.h"
#include "support/http_client.h"
#include "support/process.h"
#include "support/servers.h"

namespace davsite::integration {
namespace {

using namespace testsupport;
using namespace std::chrono_literals;

// A w x h JPEG of noise, so that its renditions are large.
std::string noisyJpeg(int w, int h) {
  auto img = imaging::Image::Allocate(w, h);
  std::mt19937 rng(7);
  for (std::size_t i = 0; i < img.size_bytes(); ++i) img.data()[i] = i % 4 == 3 ? 255 : static_cast<uint8_t>(rng());
  return *imaging::EncodeJPEG(img, 90);
}

long contentKeys(const RedisServer& redis) {
  const std::string keys = redis.Cli({"--scan", "--pattern", "webdav:*"});
  return std::count(keys.begin(), keys.end(), '\n');
}

struct Site {
  explicit Site(const std::string& missRate) {
    for (const char* page : {"alpha", "beta", "gamma"}) {
      WriteFile(content.path() / page / "index.md", std::string("# ") + page + "\n\nSome text.\n");
      WriteFile(content.path() / page / "cover.jpg", noisyJpeg(1600, 1200));
    }
    dav = std::make_unique<ApacheDav>(content.path(), password);
    started = dav->Start() && redis.Start();
    process = StartSite({{"WEBDAV_URL", dav->url()},
                         {"TEST_PW", password},
                         {"VALKEY_ADDR", redis.addr()},
                         {"IMAGE_MISS_RATE", missRate}},
                        logs.path(), &port);
    started = started && WaitForPort(port, 15s);
  }
  std::string image(const std::string& page, const std::string& query) const {
    return "/de/images/" + *images::UIDFromPath(page + "/cover.jpg") + "?" + query;
  }
  TempDir content{"davsite-flood"};
  TempDir logs{"davsite-flood-logs"};
  std::string password = RandomPassword();
  std::unique_ptr<ApacheDav> dav;
  RedisServer redis;
  std::unique_ptr<Process> process;
  int port = 0;
  bool started = false;
};

TEST(FloodTest, RandomParametersDoNotPushTheContentOut) {
  Site site("0");
  ASSERT_TRUE(site.started);
  for (const char* page : {"/de/", "/de/alpha", "/de/beta", "/de/gamma"})
    ASSERT_EQ(Request(site.port, "GET", page).status, 200);
  for (const char* page : {"alpha", "beta", "gamma"}) {
    ASSERT_EQ(Request(site.port, "GET", site.image(page, "w=300")).status, 200);
  }
  const long before = contentKeys(site.redis);
  ASSERT_GT(before, 8);
  // Room for the renditions the site links and a few others, far from what the flood
  // would store if every rendition were kept.
  const std::string info = site.redis.Cli({"info", "memory"});
  const long used = std::stol(info.substr(info.find("used_memory:") + 12));
  site.redis.Cli({"config", "set", "maxmemory", std::to_string(used + (40l << 20))});
  site.redis.Cli({"config", "set", "maxmemory-policy", "allkeys-lru"});

  std::vector<std::future<int>> clients;
  for (int c = 0; c < 4; ++c) {
    clients.push_back(std::async(std::launch::async, [&, c] {
      std::mt19937 rng(c);
      int ok = 0;
      for (int i = 0; i < 40; ++i) {
        const std::string query = "w=" + std::to_string(1000 + rng() % 5000) + "&q=" + std::to_string(1 + rng() % 100);
        ok += Request(site.port, "GET", site.image("alpha", query)).status == 200;
      }
      return ok;
    }));
  }
  int served = 0;
  for (auto& c : clients) served += c.get();
  EXPECT_EQ(served, 160) << "every flood request is still served";
  EXPECT_EQ(contentKeys(site.redis), before);
  const std::string stats = site.redis.Cli({"info", "stats"});
  EXPECT_NE(stats.find("evicted_keys:0\r"), std::string::npos) << stats.substr(stats.find("evicted_keys"), 24);
}

TEST(FloodTest, AClientPastItsAllowanceOfMissesIsToldToWait) {
  Site site("1");  // six at once, then one a second
  ASSERT_TRUE(site.started);
  int refused = 0;
  std::string retryAfter;
  for (int w = 101; w < 121; ++w) {
    const Response r = Request(site.port, "GET", site.image("alpha", "w=" + std::to_string(w)));
    if (r.status == 429) {
      ++refused;
      retryAfter = r.Header("Retry-After");
    } else {
      EXPECT_EQ(r.status, 200) << w;
    }
  }
  EXPECT_GE(refused, 10);
  EXPECT_EQ(retryAfter, "1");
  // A stored rendition is no miss, and another client behind the local proxy has its own
  // allowance.
  EXPECT_EQ(Request(site.port, "GET", site.image("alpha", "w=101")).status, 200);
  EXPECT_EQ(Request(site.port, "GET", site.image("alpha", "w=150"), {"X-Forwarded-For: 198.51.100.4"}).status, 200);
}

}  // namespace
}  // namespace davsite::integration
