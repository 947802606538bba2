/*
 * Wraps each task in a catch-all, so that an exception ends as a log entry and not in the worker
 * thread.
 */
#include "platform/worker_pool.h"

#include <exception>
#include <string>

#include "internal/thread_queue.h"
#include "platform/log.h"

namespace davsite::platform {

WorkerPool::WorkerPool(unsigned threads)
    : workers_(std::make_unique<internal::ThreadQueue<Task>>(threads, &WorkerPool::runTask,
                                                             internal::ThreadQueue<Task>::AtStop::kRunQueued)) {}

// Defaulted here because destroying the unique_ptr needs the complete ThreadQueue, which the
// header only declares.
WorkerPool::~WorkerPool() = default;

void WorkerPool::Submit(Task task) { workers_->Push(std::move(task)); }

void WorkerPool::runTask(Task& task) noexcept {
  std::string what;
  try {
    task();
    return;
  } catch (...) {
    what = ExceptionText(std::current_exception());
  }
  // Logging may throw too, and an exception leaving this noexcept function would terminate the
  // process.
  try {
    log::Error("task failed", {{"err", what}});
  } catch (...) {}
}

}  // namespace davsite::platform
