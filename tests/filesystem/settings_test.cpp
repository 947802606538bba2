// The content store's settings from the environment: durations, sizes, and their effect.
#include "filesystem/store/settings.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "filesystem/store/content_store.h"
#include "support/process.h"
#include "support/servers.h"

namespace davsite::filesystem {
namespace {

using namespace std::chrono_literals;

TEST(SettingsTest, Durations) {
  struct Case {
    const char* text;
    std::chrono::nanoseconds want;  // 0: invalid
  };
  // Units must run from large to small without repeats, so "1h30m" is 90 minutes but "30m1h" and
  // "5s5s" are refused. "0s" is refused too, which is why zero can mark the invalid rows. The last
  // row is about 3.6e24 nanoseconds, far beyond a 64-bit count.
  const Case cases[] = {
      {"5h", 5h},
      {"90m", 90min},
      {"2s", 2s},
      {"500ms", 500ms},
      {"1h30m", 90min},
      {"1h0m5s", 3605s},
      {"0s", 0s},
      {"", 0s},
      {"5", 0s},
      {"h", 0s},
      {"5x", 0s},
      {"-5s", 0s},
      {"1.5h", 0s},
      {"30m1h", 0s},
      {"5s5s", 0s},
      {" 5s", 0s},
      {"5s ", 0s},
      {"5H", 0s},
      {"999999999999h", 0s},
  };
  for (const Case& c : cases) {
    auto got = ParseDuration(c.text);
    if (c.want.count() == 0) {
      EXPECT_FALSE(got.has_value()) << c.text;
    } else {
      ASSERT_TRUE(got.has_value()) << c.text << ": " << platform::Text(got.error());
      EXPECT_EQ(*got, c.want) << c.text;
    }
  }
}

TEST(SettingsTest, Sizes) {
  struct Case {
    const char* text;
    std::optional<std::size_t> want;
  };
  // Zero is a valid size here, unlike a zero duration, so invalid rows need nullopt. The 2GiB row
  // shifts a std::size_t because 2 << 30 does not fit a 32-bit int.
  const Case cases[] = {
      {"0", 0},
      {"1234", 1234},
      {"512B", 512},
      {"64KiB", 64 << 10},
      {"64MiB", 64 << 20},
      {"2GiB", std::size_t{2} << 30},
      {"", std::nullopt},
      {"MiB", std::nullopt},
      {"64mb", std::nullopt},
      {"64 MiB", std::nullopt},
      {"-1", std::nullopt},
      {"99999999999999999999", std::nullopt},
  };
  for (const Case& c : cases) {
    auto got = ParseByteSize(c.text);
    // Turning an error into nullopt lets one comparison cover both the accepted and the refused
    // rows.
    EXPECT_EQ(got.has_value() ? std::optional<std::size_t>(*got) : std::nullopt, c.want) << c.text;
  }
}

class SettingsEnvTest : public ::testing::Test {
 protected:
  // The environment belongs to the whole process, so a variable left set here would change the
  // defaults that a later test expects.
  void TearDown() override {
    for (const char* name : {"REFRESH_PERIOD", "LOCAL_CACHE_SIZE", "WEBDAV_URL", "VALKEY_ADDR"}) unsetenv(name);
  }
};

TEST_F(SettingsEnvTest, DefaultsAndValuesFromTheEnvironment) {
  auto defaults = StoreSettingsFromEnv();
  ASSERT_TRUE(defaults.has_value());
  EXPECT_EQ(defaults->refresh_period, 5h);
  EXPECT_EQ(defaults->copy_bytes, std::size_t{64} << 20);
  setenv("REFRESH_PERIOD", "90m", 1);
  setenv("LOCAL_CACHE_SIZE", "0", 1);
  auto set = StoreSettingsFromEnv();
  ASSERT_TRUE(set.has_value());
  EXPECT_EQ(set->refresh_period, 90min);
  EXPECT_EQ(set->copy_bytes, 0u);
  // LOCAL_CACHE_SIZE still holds the valid "0" from above, so the period is the only setting that
  // can fail, and the error has to name it.
  setenv("REFRESH_PERIOD", "soon", 1);
  auto bad = StoreSettingsFromEnv();
  ASSERT_FALSE(bad.has_value());
  EXPECT_NE(platform::Text(bad.error()).find("REFRESH_PERIOD"), std::string::npos) << platform::Text(bad.error());
}

// The period sets the expiry of what the cache writes (five periods), and a period that does
// not parse stops the start.
TEST_F(SettingsEnvTest, PeriodReachesTheCacheAndABadOneStopsTheStart) {
  testsupport::RedisServer redis;
  ASSERT_TRUE(redis.Start());
  testsupport::TempDir content{"davsite-content"};
  testsupport::ApacheDav apache(content.path(), "pw");
  ASSERT_TRUE(apache.Start());
  WebDavOptions webdav;
  webdav.base_url = apache.url();
  webdav.password = "pw";
  valkey::Options valkey;
  valkey.addr = redis.addr();
  // With a period of 2s the expiry checked below is 5 * 2 = 10 seconds.
  ContentStore store = NewContentStore(webdav, valkey, StoreSettings{2s, kDefaultCopyBytes});
  ASSERT_NE(store.cache, nullptr);
  EXPECT_EQ(store.cache->TTLSeconds(), 10);
  EXPECT_TRUE(store.valkey->Tracks());
  // A copy size of 0 switches the local copies off: the client does not track keys and there are
  // no copy statistics to return.
  ContentStore untracked = NewContentStore(webdav, valkey, StoreSettings{2s, 0});
  EXPECT_FALSE(untracked.valkey->Tracks());
  EXPECT_EQ(untracked.cache->CopyStats(), nullptr);

  // Both addresses point at running servers, so the refusal below can only come from the period.
  setenv("WEBDAV_URL", apache.url().c_str(), 1);
  setenv("VALKEY_ADDR", redis.addr().c_str(), 1);
  setenv("REFRESH_PERIOD", "5 hours", 1);
  auto refused = NewContentStore();
  ASSERT_FALSE(refused.has_value());
  // The error type is checked as well as the text, so that callers can tell a bad setting from a
  // server that cannot be reached.
  EXPECT_NE(platform::As<InvalidSettingError>(refused.error()), nullptr);
  EXPECT_NE(platform::Text(refused.error()).find("REFRESH_PERIOD"), std::string::npos)
      << platform::Text(refused.error());
}

}  // namespace
}  // namespace davsite::filesystem
