#include "platform/worker_pool.h"

#include <exception>
#include <string>

#include "platform/log.h"

namespace davsite::platform {

WorkerPool::WorkerPool(unsigned threads) {
  for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { work(); });
}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (auto& t : threads_) t.join();
}

void WorkerPool::Submit(Task task) {
  {
    std::lock_guard lock(mu_);
    queue_.push_back(std::move(task));
  }
  // A running worker may be blocked for long, so a sleeping one is always woken; with none
  // asleep the notification costs no system call.
  wake_.notify_one();
}

void WorkerPool::runTask(Task& task) noexcept {
  std::string what;
  try {
    task();
    return;
  } catch (...) {
    what = ExceptionText(std::current_exception());
  }
  try {
    log::Error("task failed", {{"err", what}});
  } catch (...) {}
}

void WorkerPool::work() {
  std::unique_lock lock(mu_);
  while (true) {
    if (queue_.empty()) {
      if (stopping_) return;
      wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      continue;
    }
    Task task = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    runTask(task);
    task = nullptr;
    lock.lock();
  }
}

}  // namespace davsite::platform
