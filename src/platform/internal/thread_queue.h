// ThreadQueue: the life-cycle both thread pools share. A fixed set of threads takes items
// from one queue in order and hands each to the pool's run function; the destructor stops
// the threads and joins them, running what is still queued first or dropping it.
//
// Thread-safety: Push may be called from any thread; run is called from the pool's threads
// at once, outside the queue's lock.
#pragma once
#ifndef DAVSITE_INTERNAL_DAVSITE_PLATFORM
#error "internal to davsite_platform: include it from the module's own sources only"
#endif

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace davsite::platform::internal {

template <class Item>
class ThreadQueue {
 public:
  enum class AtStop { kRunQueued, kDropQueued };

  ThreadQueue(unsigned threads, std::function<void(Item&)> run, AtStop at_stop)
      : run_(std::move(run)), at_stop_(at_stop) {
    for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { work(); });
  }
  ~ThreadQueue() {
    {
      std::lock_guard lock(mu_);
      stopping_ = true;
    }
    wake_.notify_all();
    for (auto& t : threads_) t.join();
  }
  ThreadQueue(const ThreadQueue&) = delete;
  ThreadQueue& operator=(const ThreadQueue&) = delete;

  // Queues item and wakes a thread. A sleeping thread is always woken, as a running one may
  // be busy for long; with none asleep the notification costs no system call.
  void Push(Item item) {
    {
      std::lock_guard lock(mu_);
      queue_.push_back(std::move(item));
    }
    wake_.notify_one();
  }

  // Queues copies of item and wakes as many threads.
  void PushCopies(const Item& item, std::size_t copies) {
    {
      std::lock_guard lock(mu_);
      for (std::size_t i = 0; i < copies; ++i) queue_.push_back(item);
    }
    for (std::size_t i = 0; i < copies; ++i) wake_.notify_one();
  }

  std::size_t Threads() const { return threads_.size(); }

 private:
  void work() {
    std::unique_lock lock(mu_);
    while (true) {
      if (stopping_ && (queue_.empty() || at_stop_ == AtStop::kDropQueued)) return;
      if (queue_.empty()) {
        wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        continue;
      }
      Item item = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      run_(item);
      item = Item();  // what the item holds goes before the next wait
      lock.lock();
    }
  }

  const std::function<void(Item&)> run_;
  const AtStop at_stop_;
  std::mutex mu_;
  std::condition_variable wake_;
  std::deque<Item> queue_;  // guarded by mu_
  bool stopping_ = false;   // guarded by mu_
  std::vector<std::thread> threads_;
};

}  // namespace davsite::platform::internal
