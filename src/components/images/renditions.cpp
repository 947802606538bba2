#include "internal/renditions.h"

namespace davsite::images {

struct Renditions::Table {
  std::mutex mu;
  std::unordered_map<std::string, std::weak_ptr<const std::string>, KeyHash, std::equal_to<>> live;
};

// Deletes a body and forgets its key, unless the key already names a newer body.
struct Renditions::Forget {
  std::shared_ptr<Table> table;
  std::string key;
  void operator()(const std::string* body) const {
    {
      std::lock_guard lock(table->mu);
      auto it = table->live.find(key);
      if (it != table->live.end() && it->second.expired()) table->live.erase(it);
    }
    delete body;
  }
};

Renditions::Renditions() : table_(std::make_shared<Table>()) {}

Renditions::~Renditions() = default;

// No body is ever released while table_->mu is held: its deleter takes that lock.
Body Renditions::Find(std::string_view key) const {
  std::lock_guard lock(table_->mu);
  auto it = table_->live.find(key);
  return it == table_->live.end() ? nullptr : it->second.lock();
}

Body Renditions::Keep(std::string_view key, std::string bytes) {
  std::lock_guard lock(table_->mu);
  auto [it, fresh] = table_->live.try_emplace(std::string(key));
  if (!fresh) {
    if (Body alive = it->second.lock()) return alive;
  }
  Body body(new std::string(std::move(bytes)), Forget{table_, std::string(key)});
  it->second = body;
  return body;
}

Renditions::Joined Renditions::Join(std::string_view key) {
  std::lock_guard lock(flightsMu_);
  // Looked up under the flights' lock: a leader keeps its body before it ends its flight,
  // so a key is always found in one of the two.
  if (Body body = Find(key)) return {std::move(body), nullptr, false};
  auto it = flights_.find(key);
  if (it != flights_.end()) {
    ++it->second->followers_;
    return {nullptr, it->second, false};
  }
  auto flight = std::make_shared<Flight>(std::string(key));
  flights_.emplace(std::string(key), flight);
  return {nullptr, std::move(flight), true};
}

Body Renditions::Land(const std::shared_ptr<Flight>& flight, Outcome outcome) {
  Body body = outcome ? *outcome : nullptr;
  {
    std::lock_guard lock(flight->mu_);
    flight->done_ = true;
    flight->outcome_ = std::move(outcome);
  }
  flight->cv_.notify_all();
  std::shared_ptr<Flight> ended;  // released after the lock
  {
    std::lock_guard lock(flightsMu_);
    auto it = flights_.find(flight->key_);
    if (it != flights_.end() && it->second == flight) {
      ended = std::move(it->second);
      flights_.erase(it);
    }
  }
  return body;
}

Renditions::Outcome Renditions::Await(const std::shared_ptr<Flight>& flight, std::chrono::milliseconds wait) {
  std::unique_lock lock(flight->mu_);
  if (!flight->cv_.wait_for(lock, wait, [&] { return flight->done_; })) return platform::Fail(ErrNotLanded);
  return flight->outcome_;
}

std::size_t Renditions::Followers(const std::shared_ptr<Flight>& flight) const {
  std::lock_guard lock(flightsMu_);
  return flight->followers_;
}

std::pair<std::size_t, std::size_t> Renditions::Sizes() const {
  std::size_t live = 0;
  {
    std::lock_guard lock(table_->mu);
    live = table_->live.size();
  }
  std::lock_guard lock(flightsMu_);
  return {live, flights_.size()};
}

}  // namespace davsite::images
