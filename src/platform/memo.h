// A bounded, thread-safe memo for results of functions of byte strings, keyed by a
// 128-bit XXH3 fingerprint of the inputs and their lengths.
//
// Two different inputs share a key only on a 128-bit fingerprint collision, which is far
// less likely than a memory fault. When the memo holds its maximum number of entries or
// bytes it starts afresh: the working set of a small site fits many times over, and a full
// reset keeps the bookkeeping to one lock and one hash map.
//
// Thread-safety: safe for concurrent use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <string_view>
#include <unordered_map>

namespace davsite::platform {

// The fingerprint of a sequence of byte strings (each length is hashed too, so that
// ("ab", "c") and ("a", "bc") differ).
struct Fingerprint {
  std::uint64_t lo = 0, hi = 0;
  bool operator==(const Fingerprint&) const = default;
  static Fingerprint Of(std::initializer_list<std::string_view> parts);
};

template <class V>
class Memo {
 public:
  Memo(std::size_t maxEntries, std::size_t maxBytes) : maxEntries_(maxEntries), maxBytes_(maxBytes) {}

  // Returns the value stored under key, if any.
  std::optional<V> Find(const Fingerprint& key) const {
    std::lock_guard lock(mu_);
    if (auto it = values_.find(key); it != values_.end()) return it->second.value;
    return std::nullopt;
  }

  // Stores value under key, in place of what it held; bytes is what it holds in memory,
  // counted against the bound.
  void Put(const Fingerprint& key, V value, std::size_t bytes) {
    if (bytes > maxBytes_) return;
    std::lock_guard lock(mu_);
    if (auto it = values_.find(key); it != values_.end()) {
      bytes_ -= it->second.bytes;
      values_.erase(it);
    }
    if (values_.size() >= maxEntries_ || bytes_ + bytes > maxBytes_) {
      values_.clear();
      bytes_ = 0;
    }
    values_.try_emplace(key, Stored{std::move(value), bytes});
    bytes_ += bytes;
  }

 private:
  struct KeyHash {
    std::size_t operator()(const Fingerprint& k) const { return k.lo; }
  };
  struct Stored {
    V value;
    std::size_t bytes;
  };
  const std::size_t maxEntries_, maxBytes_;
  mutable std::mutex mu_;
  std::unordered_map<Fingerprint, Stored, KeyHash> values_;  // guarded by mu_
  std::size_t bytes_ = 0;                                    // guarded by mu_
};

}  // namespace davsite::platform
