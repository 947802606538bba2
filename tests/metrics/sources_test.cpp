// The counters that the metrics read from the modules below: the cached client's hits and
// misses by kind and its refresh cycles, the WebDAV client's requests by method and its
// failures, the Valkey client's failures and reconnects, and how the registry writes them.
#include <gtest/gtest.h>

#include <thread>

#include "components/images/helpers.h"
#include "components/images/images.h"
#include "components/images/stats.h"
#include "filesystem/cache/cache.h"
#include "filesystem/file.h"
#include "filesystem/webdav/webdav.h"
#include "imaging/encode_jpeg.h"
#include "imaging/image.h"
#include "metrics/metrics.h"
#include "support/memory_fs.h"
#include "support/process.h"
#include "support/scripted_http.h"
#include "support/servers.h"
#include "valkey/client.h"

namespace davsite::metrics {
namespace {

using namespace testsupport;
using namespace std::chrono_literals;

const platform::Context kCtx = platform::Context::Background();
const filesystem::Time kMTime{1714557600, 0, 0};

// The result is handed back unchecked because gtest's ASSERT macros work only in functions
// returning void. Each test asserts on it before using the client.
platform::Result<std::shared_ptr<valkey::Client>> connect(const RedisServer& redis) {
  valkey::Options opts;
  opts.addr = redis.addr();
  return valkey::Client::New(opts);
}

// Waits until done() holds; returns false when it never does.
bool eventually(const std::function<bool()>& done) { return testsupport::Eventually(done, 10s); }

// Runs the lookups first, then one refresh cycle, and reads the counters both directly and through
// the registry. The scrape comes after the cycle and still expects the earlier hits and misses, so
// the cycle's own reads must not be counted among them.
TEST(Sources, CacheCountsHitsAndMissesByKindAndItsRefreshCycles) {
  RedisServer redis;
  ASSERT_TRUE(redis.Start());
  auto client = connect(redis);
  ASSERT_TRUE(client.has_value());
  auto source = std::make_shared<MemoryFS>();
  source->Put("about/index.md", "# About\n", kMTime);
  auto cache = filesystem::NewCachedClient(source, *client, std::chrono::hours(1));

  // Two reads of each kind: a miss, then a hit; one more miss of Read.
  for (int i = 0; i < 2; ++i) {
    // The first pass misses and fills the cache, the second hits. These are assertions because the
    // exact counts below mean nothing if a lookup failed.
    ASSERT_TRUE(cache->Read("about/index.md").has_value());
    ASSERT_TRUE(cache->ReadDir("about").has_value());
    ASSERT_FALSE(cache->Stat("about/index.md").err);
  }
  (void)cache->Read("about/missing.md");
  // Read has 1 hit and 2 misses, the second miss coming from the absent file: a failed lookup
  // counts too.
  const auto c = cache->Counters();
  EXPECT_EQ(c.read_hits, 1);
  EXPECT_EQ(c.read_misses, 2);
  EXPECT_EQ(c.read_dir_hits, 1);
  EXPECT_EQ(c.read_dir_misses, 1);
  EXPECT_EQ(c.stat_hits, 1);
  EXPECT_EQ(c.stat_misses, 1);
  // The totals have to equal the sum over the three kinds, here 3 hits and 4 misses, so a new kind
  // must be added to both sides.
  EXPECT_EQ(c.hits, c.read_hits + c.read_dir_hits + c.stat_hits);
  EXPECT_EQ(c.misses, c.read_misses + c.read_dir_misses + c.stat_misses);

  EXPECT_EQ(cache->Refreshes().started.Value(), 0u);
  cache->Revalidate();
  // The start is counted before Revalidate returns and can be checked at once. Completion comes
  // later, from work in the background, and has to be waited for.
  EXPECT_EQ(cache->Refreshes().started.Value(), 1u);
  // The cycle is complete once all three of its tasks are.
  ASSERT_TRUE(eventually([&] { return cache->Refreshes().completed.Value() == 1; }));

  // Sources is filled by position: HTTP statistics, cache, WebDAV client, Valkey client, images. A
  // null pointer leaves that part out, so a changed order in the struct would break these calls.
  const std::string text = Registry(Sources{nullptr, cache.get(), nullptr, client->get(), nullptr}).Scrape();
  for (const std::string line : {
           R"(davsite_cache_hits_total{kind="read"} 1)",
           R"(davsite_cache_misses_total{kind="read"} 2)",
           R"(davsite_cache_hits_total{kind="stat"} 1)",
           R"(davsite_cache_misses_total{kind="readdir"} 1)",
           "davsite_refresh_cycles_started_total 1",
           "davsite_refresh_cycle_duration_seconds_count 1",
           "davsite_valkey_failures_total 0",
       }) {
    EXPECT_NE(text.find(line + "\n"), std::string::npos) << line << "\n" << text;
  }
}

TEST(Sources, ImagesCountRenditionsMadeAndFoundInValkey) {
  RedisServer redis;
  ASSERT_TRUE(redis.Start());
  auto client = connect(redis);
  ASSERT_TRUE(client.has_value());
  auto img = imaging::Image::Allocate(64, 48);
  // The formula gives neighbouring bytes different values between 0 and 250 (0, 31, 62 and so on,
  // with 279 wrapping to 28), so the encoder gets a picture that is not flat and is the same in
  // each run.
  for (std::size_t i = 0; i < img.size_bytes(); ++i) img.data()[i] = static_cast<uint8_t>(i * 31 % 251);
  auto fs = std::make_shared<MemoryFS>();
  fs->Put("/a.jpg", *imaging::EncodeJPEG(img, 90), {}, "image/jpeg");
  const std::string uid = *images::UIDFromPath("/a.jpg");

  // The first service makes the rendition and stores it; a second one (another instance,
  // say) finds it in Valkey.
  auto maker = images::New(fs, *client);
  // The order matters: this call must make the rendition before the finder asks for it. Nothing
  // waits in between, so the rendition has to be visible in Valkey once GetImage has returned.
  ASSERT_EQ(maker->GetImage(kCtx, uid, {32, 0, 0}).err, nullptr);
  auto finder = images::New(fs, *client);
  ASSERT_EQ(finder->GetImage(kCtx, uid, {32, 0, 0}).err, nullptr);
  // Both services share one file system and one Valkey but count separately. The maker has a miss
  // and a rendition made, the finder a single hit.
  const struct {
    const images::Service& service;
    std::uint64_t hits, misses, made;
  } cases[] = {{*maker, 0, 1, 1}, {*finder, 1, 0, 0}};
  for (const auto& c : cases) {
    const images::ImageStats& s = c.service.Stats();
    EXPECT_EQ(s.hits.Value(), c.hits);
    EXPECT_EQ(s.misses.Value(), c.misses);
    EXPECT_EQ(s.made.Value(), c.made);
    // Render time is recorded per rendition made, so a hit adds no sample and the finder's count
    // stays 0.
    EXPECT_EQ(s.renderTime.Read().count, c.made);
  }
  // Only the maker is passed in, so the samples below are its own and not the sum of both
  // services.
  const std::string text = Registry(Sources{nullptr, nullptr, nullptr, nullptr, maker.get()}).Scrape();
  EXPECT_NE(text.find("davsite_image_renditions_total 1\n"), std::string::npos) << text;
  EXPECT_NE(text.find("davsite_cache_misses_total{kind=\"image\"} 1\n"), std::string::npos) << text;
  EXPECT_NE(text.find("davsite_image_render_duration_seconds_count 1\n"), std::string::npos) << text;
}

TEST(Sources, WebDavCountsRequestsByMethodAndFailuresAsTransportOr5xx) {
  // The script looks at the end of the target and not at the method, so a PROPFIND for "/busy"
  // gets the 503 as well, and so does any path it does not know.
  ScriptedHttpServer dav([](const HttpRequest& r) -> ScriptedAnswer {
    if (r.target.ends_with("/ok")) return {ScriptedHttpServer::Response(200, "text")};
    if (r.target.ends_with("/missing")) return {ScriptedHttpServer::Response(404, "no")};
    return {ScriptedHttpServer::Response(503, "busy")};
  });
  filesystem::WebDavOptions opts;
  opts.base_url = dav.url() + "/dav";
  filesystem::WebDavClient client(opts);
  EXPECT_TRUE(client.Read("/ok").has_value());
  EXPECT_FALSE(client.Read("/missing").has_value());
  EXPECT_FALSE(client.Read("/busy").has_value());
  EXPECT_TRUE(client.Stat("/busy").err);
  // Connect must report the 503 as an error, and it adds the second PROPFIND to the one made by
  // Stat.
  EXPECT_NE(platform::ErrorOf(client.Connect()), nullptr);  // a PROPFIND; the script answers 503 to it too

  filesystem::WebDavOptions gone;
  // The port is one that was found free, so the connection itself fails and there is no HTTP
  // status to count by.
  gone.base_url = "http://127.0.0.1:" + std::to_string(FreePort()) + "/dav";
  // A second client keeps this failure in its own counters, leaving the exact numbers expected of
  // the first one untouched.
  filesystem::WebDavClient unreachable(gone);
  EXPECT_FALSE(unreachable.Read("/ok").has_value());

  const filesystem::WebDavStats& s = client.Stats();
  const struct {
    filesystem::WebDavStats::Method method;
    std::uint64_t requests, failures;
  } cases[] = {
      {filesystem::WebDavStats::kGet, 3, 1},  // the 404 is an answer, not a failure
      {filesystem::WebDavStats::kPropfind, 2, 2},
      {filesystem::WebDavStats::kOther, 0, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(s.requests[c.method].Value(), c.requests) << filesystem::WebDavStats::kMethodNames[c.method];
    EXPECT_EQ(s.failures[c.method].Value(), c.failures) << filesystem::WebDavStats::kMethodNames[c.method];
  }
  // Each request adds one latency sample whatever its outcome: 3 GETs and 2 PROPFINDs make 5.
  EXPECT_EQ(s.latency.Read().count, 5u);
  EXPECT_EQ(unreachable.Stats().failures[filesystem::WebDavStats::kGet].Value(), 1u);

  const std::string text = Registry(Sources{nullptr, nullptr, &client}).Scrape();
  EXPECT_NE(text.find("davsite_webdav_requests_total{method=\"GET\"} 3\n"), std::string::npos) << text;
  EXPECT_NE(text.find("davsite_webdav_failures_total{method=\"PROPFIND\"} 2\n"), std::string::npos) << text;
  EXPECT_NE(text.find("davsite_webdav_request_duration_seconds_count 5\n"), std::string::npos) << text;
}

// Takes the client through a working connection, an outage and a restart. The failure counters are
// checked while the server is down, before the recovery can add to them.
TEST(Sources, ValkeyCountsFailuresAndTheReconnectAfterAnOutage) {
  RedisServer redis;
  ASSERT_TRUE(redis.Start());
  auto client = connect(redis);
  ASSERT_TRUE(client.has_value());
  const valkey::ClientStats& s = (*client)->Stats();
  // The key was never set, yet the call succeeds: an absent key is an answer and not a failure.
  // The call also leaves an open connection for the outage to break.
  ASSERT_TRUE((*client)->Get(kCtx, "k").has_value());
  EXPECT_EQ(s.failures.Value(), 0u);

  redis.Stop();
  // The pooled connection breaks, then the dials fail.
  for (int i = 0; i < 3; ++i) EXPECT_FALSE((*client)->Get(kCtx, "k").has_value());
  // The lower bounds leave room for a call that fails more than once inside the client. Reconnects
  // must stay at 0, since no dial has succeeded yet.
  EXPECT_GE(s.failures.Value(), 3u);
  EXPECT_GE(s.dial_failures.Value(), 1u);
  EXPECT_EQ(s.reconnects.Value(), 0u);

  // The client keeps the address it was created with, so the server has to come back on the same
  // one for the client to find it.
  ASSERT_TRUE(redis.Start());
  // The first calls after the restart may still fail, so the lookup is repeated until one
  // succeeds.
  ASSERT_TRUE(eventually([&] { return (*client)->Get(kCtx, "k").has_value(); }));
  // The count is exact: the outage ends in one reconnect, however many dials failed before it.
  EXPECT_EQ(s.reconnects.Value(), 1u);
}

}  // namespace
}  // namespace davsite::metrics
