#include <gtest/gtest.h>
#include <sched.h>

#include <atomic>
#include <future>
#include <thread>
#include <vector>

#include "platform/cores.h"
#include "platform/deadline.h"
#include "platform/task_pool.h"
#include "platform/worker_pool.h"

namespace davsite::platform {
namespace {

// The count follows the calling thread's affinity mask, not the machine's core count.
TEST(Cores, UsableCoresCountsTheAffinityMask) {
  cpu_set_t all;
  CPU_ZERO(&all);
  ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
  EXPECT_EQ(UsableCores(), CPU_COUNT(&all));
  std::vector<int> cpus;
  for (int cpu = 0; cpu < CPU_SETSIZE && cpus.size() < 2; ++cpu) {
    if (CPU_ISSET(cpu, &all)) cpus.push_back(cpu);
  }
  for (std::size_t n = 1; n <= cpus.size(); ++n) {
    std::thread([&] {
      cpu_set_t some;
      CPU_ZERO(&some);
      for (std::size_t i = 0; i < n; ++i) CPU_SET(cpus[i], &some);
      ASSERT_EQ(sched_setaffinity(0, sizeof some, &some), 0);
      EXPECT_EQ(UsableCores(), static_cast<int>(n));
    }).join();
  }
}

TEST(TaskPool, RunsEveryIndexOnceFromManyCallers) {
  TaskPool pool(4);
  constexpr std::size_t kCallers = 8, kN = 100;
  std::vector<std::atomic<int>> counts(kCallers * kN);
  std::vector<std::thread> callers;
  for (std::size_t c = 0; c < kCallers; ++c) {
    callers.emplace_back([&, c] {
      for (int round = 0; round < 20; ++round) {
        pool.ForEach(kN, [&](std::size_t i) { counts[c * kN + i].fetch_add(1); });
      }
    });
  }
  for (auto& t : callers) t.join();
  for (auto& n : counts) EXPECT_EQ(n.load(), 20);
}

TEST(TaskPool, CompletesWithoutWorkersAndForEmptyBatches) {
  TaskPool none(0);
  int sum = 0;
  none.ForEach(5, [&](std::size_t i) { sum += static_cast<int>(i); });
  EXPECT_EQ(sum, 10);
  none.ForEach(0, [&](std::size_t) { FAIL(); });
}

TEST(TaskPool, HelpersWorkUnderTheCallersDeadline) {
  TaskPool pool(4);
  const auto deadline = Clock::now() + std::chrono::hours(1);
  std::vector<Clock::time_point> seen(64);
  {
    DeadlineScope scope(deadline);
    pool.ForEach(seen.size(), [&](std::size_t i) {
      // Slow enough that the helpers take part.
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      seen[i] = CurrentDeadline();
    });
  }
  for (const auto& d : seen) EXPECT_EQ(d, deadline);
  std::atomic<int> without{0};
  pool.ForEach(64, [&](std::size_t) {
    if (CurrentDeadline() == Clock::time_point::max()) without.fetch_add(1);
  });
  EXPECT_EQ(without.load(), 64);
}

TEST(WorkerPool, ABlockedTaskDoesNotHoldBackLaterOnes) {
  WorkerPool pool(2);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  pool.Submit([released] { released.wait(); });
  std::promise<void> ran;
  pool.Submit([&ran] { ran.set_value(); });
  EXPECT_EQ(ran.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  release.set_value();
}

TEST(WorkerPool, RunsEveryTaskBeforeItIsDestroyed) {
  std::atomic<int> done{0};
  {
    WorkerPool pool(3);
    for (int i = 0; i < 1000; ++i) pool.Submit([&done] { done.fetch_add(1); });
  }
  EXPECT_EQ(done.load(), 1000);
}

}  // namespace
}  // namespace davsite::platform
