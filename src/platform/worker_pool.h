// WorkerPool: a fixed set of threads that run submitted tasks in order of submission.
//
// The server hands each request that may block to one of these threads; the hand-off is
// paid on every request, so it is kept to one lock, one queue and one wake-up.
//
// A task that throws is recorded as an error and its worker goes on with the next task.
//
// Thread-safety: Submit may be called from any thread. The destructor runs the tasks
// already queued, then joins the threads.
#pragma once

#include <functional>
#include <memory>

namespace davsite::platform {
namespace internal {
template <class Item>
class ThreadQueue;
}  // namespace internal

class WorkerPool {
 public:
  using Task = std::move_only_function<void()>;

  explicit WorkerPool(unsigned threads);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Queues task to run on one of the workers.
  void Submit(Task task);

 private:
  static void runTask(Task& task) noexcept;

  std::unique_ptr<internal::ThreadQueue<Task>> workers_;
};

}  // namespace davsite::platform
