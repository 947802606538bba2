// Probe: client threads that request a list of targets from one site over and over, one
// request per connection, and record every answer: its status, its time and the phase of
// the run in which it was sent. The run switches a probe's targets from phase to phase
// (Aim); the checks and the table read the samples afterwards.
//
// A request waits for its answer longer than the server's request deadline, so that a
// server that never answers shows as a timed-out sample rather than as a client failure.
//
// Thread-safety: Aim, Samples and Stop may be called from any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace davsite::faults {

// The route kinds the table reports separately.
enum class Kind { kStatic, kPage, kImage };
inline constexpr Kind kKinds[] = {Kind::kStatic, Kind::kPage, Kind::kImage};
const char* KindName(Kind kind);

struct Target {
  std::string path;  // request target, e.g. "/de/reisen"
  Kind kind = Kind::kPage;
};

struct Sample {
  int phase = 0;
  Target target;
  int status = 0;  // 0: no answer
  double ms = 0;   // from connecting to the end of the answer
  bool timed_out = false;
  std::chrono::steady_clock::time_point end;  // when the answer ended
};

class Probe {
 public:
  // Starts threads idle clients of 127.0.0.1:port; wait is how long one request may take,
  // pause how long each thread waits after each answer.
  Probe(std::string name, int port, int threads, std::chrono::milliseconds pause = {},
        std::chrono::milliseconds wait = std::chrono::seconds(40));
  ~Probe();
  Probe(const Probe&) = delete;
  Probe& operator=(const Probe&) = delete;

  // From now on, requests targets (in turn, each thread from its own offset) and files
  // the answers under phase; an empty list idles the probe. A request already under way
  // keeps its earlier phase.
  void Aim(int phase, std::vector<Target> targets);
  // Stops the threads once their current requests end.
  void Stop();
  std::vector<Sample> Samples() const;
  const std::string& name() const { return name_; }

 private:
  void run(std::size_t offset);

  const std::string name_;
  const int port_;
  const std::chrono::milliseconds pause_;
  const std::chrono::milliseconds wait_;
  mutable std::mutex mu_;
  int phase_ = 0;
  std::vector<Target> targets_;
  std::vector<Sample> samples_;
  std::atomic<bool> stop_{false};
  std::vector<std::thread> threads_;
};

}  // namespace davsite::faults
