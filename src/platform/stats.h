// Counters and latency histograms of plain atomics, for the statistics a module keeps about
// itself (requests, failures, how long they took).
//
// A module holds these in a small stats struct and bumps them on its own paths; whoever
// reports them (the metrics listener) reads them when asked. They know nothing of any
// exposition format, so the modules that keep them need no metrics library.
//
// Thread-safety: every member may be called from any thread; reads are relaxed snapshots
// (a histogram read while it is observed may be off by the observation in progress).
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>

namespace davsite::platform {

// A count that only grows.
class Counter {
 public:
  void Add(std::uint64_t n = 1) { n_.fetch_add(n, std::memory_order_relaxed); }
  std::uint64_t Value() const { return n_.load(std::memory_order_relaxed); }

 private:
  std::atomic<std::uint64_t> n_{0};
};

// A level that goes up and down (requests in flight).
class Gauge {
 public:
  void Add(std::int64_t n = 1) { n_.fetch_add(n, std::memory_order_relaxed); }
  void Sub(std::int64_t n = 1) { n_.fetch_sub(n, std::memory_order_relaxed); }
  std::int64_t Value() const { return n_.load(std::memory_order_relaxed); }

 private:
  std::atomic<std::int64_t> n_{0};
};

// Durations sorted into fixed buckets: 1 ms to 10 s in roughly 1-2.5-5 steps, and one
// bucket above the last bound.
class LatencyHistogram {
 public:
  // Upper bounds of the buckets, in seconds.
  static constexpr std::array<double, 13> kBounds{0.001, 0.0025, 0.005, 0.01, 0.025, 0.05, 0.1,
                                                  0.25,  0.5,    1,     2.5,  5,     10};

  // Counts one duration.
  void Observe(std::chrono::nanoseconds d);

  // A consistent-enough copy: counts per bucket (not cumulative), the last one above every
  // bound, and the sum of all durations in seconds.
  struct Snapshot {
    std::array<std::uint64_t, kBounds.size() + 1> counts{};
    std::uint64_t count = 0;
    double sum_seconds = 0;
  };
  Snapshot Read() const;

 private:
  std::array<std::atomic<std::uint64_t>, kBounds.size() + 1> counts_{};
  std::atomic<std::uint64_t> sum_ns_{0};
};

// Observes the time from construction to destruction into a histogram.
class ScopedTimer {
 public:
  explicit ScopedTimer(LatencyHistogram& h) : h_(h), start_(std::chrono::steady_clock::now()) {}
  ~ScopedTimer() { h_.Observe(std::chrono::steady_clock::now() - start_); }
  ScopedTimer(const ScopedTimer&) = delete;
  ScopedTimer& operator=(const ScopedTimer&) = delete;

 private:
  LatencyHistogram& h_;
  std::chrono::steady_clock::time_point start_;
};

inline void LatencyHistogram::Observe(std::chrono::nanoseconds d) {
  const double seconds = std::chrono::duration<double>(d).count();
  std::size_t i = 0;
  while (i < kBounds.size() && seconds > kBounds[i]) ++i;
  counts_[i].fetch_add(1, std::memory_order_relaxed);
  sum_ns_.fetch_add(static_cast<std::uint64_t>(d.count() < 0 ? 0 : d.count()), std::memory_order_relaxed);
}

inline LatencyHistogram::Snapshot LatencyHistogram::Read() const {
  Snapshot s;
  for (std::size_t i = 0; i < counts_.size(); ++i) {
    s.counts[i] = counts_[i].load(std::memory_order_relaxed);
    s.count += s.counts[i];
  }
  s.sum_seconds = static_cast<double>(sum_ns_.load(std::memory_order_relaxed)) / 1e9;
  return s;
}

}  // namespace davsite::platform
