// The cached client while Valkey is down, stalled or cut off in the middle of a value: every
// answer still comes from the source, and failed writes are logged without failing it.
#include <gtest/gtest.h>

#include <signal.h>

#include <functional>
#include <thread>

#include "filesystem/cache/cache.h"
#include "internal/read_file.h"
#include "support/fake_valkey.h"
#include "support/log_capture.h"
#include "support/memory_fs.h"
#include "support/process.h"
#include "support/servers.h"

namespace davsite::filesystem {
namespace {

using testsupport::LogCapture;
using testsupport::MemoryFS;

const Time kMTime{1714557600, 0, 0};
// Large enough that a stored copy is decoded while it arrives.
const std::string kLarge(400 << 10, 'x');

void fill(MemoryFS& source) {
  source.Put("about/index.md", "# About\n", kMTime);
  source.Put("about/large.bin", kLarge, kMTime);
}

// Each operation of the cached client, checked against what the source holds.
const struct Op {
  const char* name;
  std::function<void(FS&)> check;
} kOps[] = {
    {"Read", [](FS& fs) { EXPECT_EQ(fs.Read("about/index.md").value_or("<failed>"), "# About\n"); }},
    {"Read of a large file", [](FS& fs) { EXPECT_EQ(fs.Read("about/large.bin").value_or("<failed>"), kLarge); }},
    {"ReadDir",
     [](FS& fs) {
       auto list = fs.ReadDir("about");
       ASSERT_TRUE(list.has_value()) << platform::Text(list.error());
       EXPECT_EQ(list->size(), 2u);
     }},
    {"Stat",
     [](FS& fs) {
       auto st = fs.Stat("about/index.md");
       EXPECT_EQ(st.err, nullptr) << platform::Text(st.err);
       ASSERT_NE(st.info, nullptr);
       EXPECT_EQ(st.info->Size(), 8);
     }},
    {"ReadDirAndRead",
     [](FS& fs) {
       auto [list, file] = fs.ReadDirAndRead("about", "about/index.md");
       EXPECT_TRUE(list.has_value());
       EXPECT_EQ(file.value_or("<failed>"), "# About\n");
     }},
};

valkey::Options quickOptions(std::string addr) {
  valkey::Options opts;
  opts.addr = std::move(addr);
  opts.connect_timeout = std::chrono::milliseconds(200);
  opts.command_timeout = std::chrono::milliseconds(200);
  return opts;
}

TEST(CacheOutage, ValkeyDownAnswersFromTheSourceAndLogsTheFirstFailedWrite) {
  testsupport::RedisServer redis;
  ASSERT_TRUE(redis.Start());
  auto client = valkey::Client::New(quickOptions(redis.addr()));
  ASSERT_TRUE(client.has_value());
  auto source = std::make_shared<MemoryFS>();
  fill(*source);
  auto cache = NewCachedClient(source, *client, std::chrono::hours(1));
  for (const Op& op : kOps) op.check(*cache);  // everything stored

  LogCapture logs;
  redis.Stop();
  for (int round = 0; round < 2; ++round) {
    for (const Op& op : kOps) {
      SCOPED_TRACE(op.name);
      op.check(*cache);
    }
  }
  EXPECT_TRUE(logs.Matching("cache hit").empty());
  const auto failed = logs.Matching("could not store in cache");
  ASSERT_FALSE(failed.empty());
  EXPECT_EQ(failed[0].rfind("ERROR could not store in cache key=webdav:read:about/index.md err=", 0), 0u) << failed[0];
  for (size_t i = 1; i < failed.size(); ++i) EXPECT_EQ(failed[i].rfind("DEBUG ", 0), 0u) << failed[i];

  // Back again (the client may take a moment to reconnect): writes succeed, and say so once.
  ASSERT_TRUE(redis.Start());
  for (int i = 0; i < 100 && logs.Matching("cache writes succeed again").empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    kOps[0].check(*cache);
  }
  kOps[0].check(*cache);
  EXPECT_EQ(logs.Matching("cache writes succeed again").size(), 1u);
  EXPECT_FALSE(logs.Matching("cache hit").empty());
}

// A redis-server of the test's own, so that it can be stopped (SIGSTOP) while it keeps its
// connections: a hung Valkey.
class StalledValkey : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(process_.Start({"redis-server", "--port", std::to_string(port_), "--bind", "127.0.0.1", "--save", "",
                                "--appendonly", "no", "--dir", dir_.path().string()},
                               dir_.path() / "redis.log"));
    ASSERT_TRUE(testsupport::WaitForPort(port_));
  }
  void TearDown() override {
    if (stopped_) ::kill(process_.pid(), SIGCONT);
    process_.Stop();
  }
  void stall() {
    ASSERT_EQ(::kill(process_.pid(), SIGSTOP), 0);
    stopped_ = true;
  }

  testsupport::TempDir dir_{"davsite-redis"};
  int port_ = testsupport::FreePort();
  testsupport::Process process_;
  bool stopped_ = false;
};

TEST_F(StalledValkey, EveryCallFallsBackToTheSource) {
  auto client = valkey::Client::New(quickOptions("127.0.0.1:" + std::to_string(port_)));
  ASSERT_TRUE(client.has_value());
  auto source = std::make_shared<MemoryFS>();
  fill(*source);
  auto cache = NewCachedClient(source, *client, std::chrono::hours(1));
  for (const Op& op : kOps) op.check(*cache);
  const int reads = source->reads.load();

  LogCapture logs;
  stall();
  for (const Op& op : kOps) {
    SCOPED_TRACE(op.name);
    op.check(*cache);
  }
  EXPECT_TRUE(logs.Matching("cache hit").empty());
  EXPECT_EQ(source->reads.load(), reads + 3);
  EXPECT_FALSE(logs.Matching("could not store in cache").empty());
}

TEST(CacheOutage, ValueCutOffMidWayIsAMiss) {
  auto envelope = EncodeReadFile(kMTime, kLarge);
  ASSERT_TRUE(envelope.has_value());
  const std::string bulk = "$" + std::to_string(envelope->size()) + "\r\n" + *envelope + "\r\n";
  // Half the value, then nothing for longer than the command timeout.
  testsupport::FakeValkey server(testsupport::FakeValkey::Scripted(
      {bulk.substr(0, bulk.size() / 2), bulk.substr(bulk.size() / 2)}, std::chrono::milliseconds(1000)));
  auto client = valkey::Client::New(quickOptions(server.addr()));
  ASSERT_TRUE(client.has_value());
  auto source = std::make_shared<MemoryFS>();
  fill(*source);
  auto cache = NewCachedClient(source, *client, std::chrono::hours(1));
  LogCapture logs;
  kOps[1].check(*cache);
  EXPECT_EQ(source->reads.load(), 1);
  EXPECT_EQ(logs.Matching("cache miss").size(), 1u);
}

}  // namespace
}  // namespace davsite::filesystem
