// The wait before a dial after failed ones, shared by the pool and the invalidation
// connection.
#pragma once
#ifndef DAVSITE_INTERNAL_DAVSITE_VALKEY
#error "internal to davsite_valkey: include it from the module's own sources only"
#endif

#include <algorithm>
#include <chrono>
#include <random>

namespace davsite::valkey {

// The wait before the next dial after `failures` failed ones in a row: doubling from 10 ms
// up to 1 s, each drawn at random from its upper half so that clients do not dial in step.
inline std::chrono::milliseconds Backoff(int failures) {
  const int doublings = std::clamp(failures - 1, 0, 7);
  const auto top = std::min<std::chrono::milliseconds::rep>(10 << doublings, 1000);
  thread_local std::minstd_rand random{std::random_device{}()};
  return std::chrono::milliseconds(std::uniform_int_distribution<std::chrono::milliseconds::rep>(top / 2, top)(random));
}

}  // namespace davsite::valkey
