// TaskPool: a fixed set of worker threads that help callers run independent steps at once.
//
// ForEach(n, fn) calls fn(0) ... fn(n-1), spread over the calling thread and idle workers,
// and returns when all calls have returned. The caller always takes part, so a batch
// completes even when every worker is busy with other batches; workers only ever help,
// under the caller's deadline (platform/deadline.h).
//
// Thread-safety: ForEach may be called from many threads at once. fn must be safe to call
// concurrently for different indexes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

namespace davsite::platform {
namespace internal {
template <class Item>
class ThreadQueue;
}  // namespace internal

class TaskPool {
 public:
  explicit TaskPool(unsigned threads);
  ~TaskPool();
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  // Runs fn for every index in [0, n) and returns when every call has returned.
  void ForEach(std::size_t n, const std::function<void(std::size_t)>& fn);

  // The batches the calling thread has offered to workers of any pool so far. What a thread
  // observes of its own computation (its log lines, its reads) is all of it only while this
  // stays the same.
  static std::uint64_t SharedBatches();

 private:
  struct Batch;
  // The helpers; each takes a batch and runs its indexes until none is left. Batches still
  // queued at the end are dropped: their callers finish them.
  std::unique_ptr<internal::ThreadQueue<std::shared_ptr<Batch>>> helpers_;
};

}  // namespace davsite::platform
