// Two davsite processes on one Valkey and one WebDAV folder: the refresh cycle runs once per
// period among them, and goes on when the instance that holds its lock is killed.
#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <functional>
#include <thread>

#include "site_process.h"
#include "support/http_client.h"
#include "support/process.h"
#include "support/servers.h"

namespace davsite::integration {
namespace {

using namespace testsupport;
using namespace std::chrono_literals;

// The number of lines of text that contain what.
int count(const std::string& text, const std::string& what) {
  int n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

// Waits until cond holds, for a generous while.
bool eventually(const std::function<bool()>& cond) { return testsupport::Eventually(cond, 60s); }

struct Instance {
  TempDir logs{"davsite-instance"};
  int port = 0;
  std::unique_ptr<Process> process;
  std::string log() const { return ReadFile(logs.path() / "stderr"); }
  int cycles() const { return count(log(), "refresh cycle started"); }
  int skips() const { return count(log(), "refresh cycle skipped"); }
};

TEST(InstancesTest, OneRefreshCyclePerPeriodAmongInstances) {
  TempDir content{"davsite-content"};
  WriteFile(content.path() / "about" / "index.md", "# About\n");
  const std::string password = RandomPassword();
  ApacheDav dav(content.path(), password);
  ASSERT_TRUE(dav.Start());
  RedisServer redis;
  ASSERT_TRUE(redis.Start());
  Instance instances[2];
  for (Instance& in : instances) {
    in.process = StartSite(
        {{"WEBDAV_URL", dav.url()}, {"TEST_PW", password}, {"VALKEY_ADDR", redis.addr()}, {"REFRESH_PERIOD", "1s"}},
        in.logs.path(), &in.port);
    ASSERT_TRUE(WaitForPort(in.port, 15s));
    EXPECT_EQ(Request(in.port, "GET", "/de/about").status, 200);  // entries for the cycle to walk
  }
  auto total = [&](int (Instance::*what)() const) { return (instances[0].*what)() + (instances[1].*what)(); };

  // Each period both timers fire: one instance runs the cycle, the other skips it.
  ASSERT_TRUE(eventually([&] { return total(&Instance::cycles) >= 5; })) << instances[0].log();
  const int cycles = total(&Instance::cycles);
  const int skips = total(&Instance::skips);
  EXPECT_GE(skips, cycles - 2) << "cycles " << cycles << ", skips " << skips;
  EXPECT_LE(skips, cycles + 2) << "cycles " << cycles << ", skips " << skips;
  // Only the cycles that started ran (the last one may still be on its way to the log).
  const int walked = count(instances[0].log() + instances[1].log(), "revalidation of readDir complete");
  EXPECT_LE(walked, cycles + 1);
  EXPECT_GE(walked, cycles - 1);

  // Kill the instance whose cycle starts next, right then; the other one takes over.
  int before[2] = {instances[0].cycles(), instances[1].cycles()};
  int holder = -1;
  ASSERT_TRUE(eventually([&] {
    for (int i = 0; i < 2; ++i) {
      if (instances[i].cycles() > before[i]) holder = i;
    }
    return holder >= 0;
  }));
  ::kill(instances[holder].process->pid(), SIGKILL);
  Instance& survivor = instances[1 - holder];
  const int survivorCycles = survivor.cycles();
  EXPECT_TRUE(eventually([&] { return survivor.cycles() >= survivorCycles + 2; })) << survivor.log();
}

}  // namespace
}  // namespace davsite::integration
