#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/task_pool.h"

namespace davsite::platform {
namespace {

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

}  // namespace
}  // namespace davsite::platform
