/*
 * Spreads the indexes of a batch over the calling thread and queued helpers. ForEach queues shared
 * copies of one Batch, then drains it like the helpers do; each thread claims indexes from the
 * shared counter and reports its total once. The caller returns when the reported total reaches n.
 */
#include "platform/task_pool.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>

#include "internal/thread_queue.h"
#include "platform/deadline.h"

namespace davsite::platform {

struct TaskPool::Batch {
  const std::function<void(std::size_t)>* fn;
  std::size_t n;
  Clock::time_point deadline;  // the caller's, carried over to the helpers
  std::atomic<std::size_t> next{0};
  std::size_t done = 0;  // guarded by mu
  std::mutex mu;
  std::condition_variable finished;

  // Runs indexes until none is left; returns how many this thread ran.
  std::size_t drain() {
    std::size_t ran = 0;
    // fetch_add hands each index to exactly one thread; a result of n or more means that none is
    // left.
    for (std::size_t i = next.fetch_add(1); i < n; i = next.fetch_add(1)) {
      (*fn)(i);
      ++ran;
    }
    return ran;
  }
  void complete(std::size_t ran) {
    if (ran == 0) return;
    std::lock_guard lock(mu);
    done += ran;
    if (done == n) finished.notify_all();
  }
};

TaskPool::TaskPool(unsigned threads)
    : helpers_(std::make_unique<internal::ThreadQueue<std::shared_ptr<Batch>>>(
          threads,
          [](std::shared_ptr<Batch>& batch) {
            DeadlineScope scope(batch->deadline);
            batch->complete(batch->drain());
          },
          internal::ThreadQueue<std::shared_ptr<Batch>>::AtStop::kDropQueued)) {}

TaskPool::~TaskPool() = default;

namespace {
thread_local std::uint64_t t_shared_batches = 0;
}  // namespace

std::uint64_t TaskPool::SharedBatches() { return t_shared_batches; }

void TaskPool::ForEach(std::size_t n, const std::function<void(std::size_t)>& fn) {
  if (n == 0) return;
  if (n == 1 || helpers_->Threads() == 0) {
    for (std::size_t i = 0; i < n; ++i) fn(i);
    return;
  }
  ++t_shared_batches;
  auto batch = std::make_shared<Batch>();
  // A helper may start after ForEach has returned: its shared Batch still lives, and fn is not
  // called because next is already past n.
  batch->fn = &fn;
  batch->n = n;
  batch->deadline = CurrentDeadline();
  // The caller takes a share itself, so 3 indexes need at most 2 helpers.
  helpers_->PushCopies(batch, std::min(n - 1, helpers_->Threads()));
  batch->complete(batch->drain());
  std::unique_lock lock(batch->mu);
  batch->finished.wait(lock, [&] { return batch->done == batch->n; });
}

}  // namespace davsite::platform
