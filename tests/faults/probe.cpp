/*
 * Client threads share one target list: run copies a target with its phase under the mutex, sends
 * the request without the lock, then appends the timed sample under it again. Aim replaces phase
 * and list together, so a sample carries the phase its target was listed for. Stop joins the
 * threads; from then on Samples returns the full record.
 */
#include "faults/probe.h"

#include "support/http_client.h"

namespace davsite::faults {

const char* KindName(Kind kind) {
  switch (kind) {
    case Kind::kStatic: return "static";
    case Kind::kPage: return "page";
    case Kind::kImage: return "image";
  }
  return "?";
}

Probe::Probe(std::string name, int port, int threads, std::chrono::milliseconds pause, std::chrono::milliseconds wait)
    : name_(std::move(name)), port_(port), pause_(pause), wait_(wait) {
  // Threads start once all members are built. Offsets 0, 7, 14 spread them: with 4 targets the
  // second begins at 7 % 4 = 3.
  for (int i = 0; i < threads; ++i) threads_.emplace_back([this, i] { run(static_cast<std::size_t>(i) * 7); });
}

Probe::~Probe() { Stop(); }

void Probe::Aim(int phase, std::vector<Target> targets) {
  std::lock_guard lock(mu_);
  phase_ = phase;
  targets_ = std::move(targets);
}

void Probe::Stop() {
  stop_ = true;
  for (auto& t : threads_) {
    if (t.joinable()) t.join();
  }
}

std::vector<Sample> Probe::Samples() const {
  std::lock_guard lock(mu_);
  return samples_;
}

void Probe::run(std::size_t offset) {
  std::size_t next = offset;
  while (!stop_) {
    Sample sample;
    {
      std::lock_guard lock(mu_);
      if (!targets_.empty()) {
        sample.phase = phase_;
        sample.target = targets_[next++ % targets_.size()];
      }
    }
    // An empty path means idle; the short sleep keeps Aim and Stop noticed.
    if (sample.target.path.empty()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      continue;
    }
    const auto start = std::chrono::steady_clock::now();
    const auto res = testsupport::Raw(
        port_, "GET " + sample.target.path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n", false, wait_);
    sample.end = std::chrono::steady_clock::now();
    sample.ms = std::chrono::duration<double, std::milli>(sample.end - start).count();
    sample.status = res.status;
    sample.timed_out = res.timed_out;
    {
      std::lock_guard lock(mu_);
      samples_.push_back(std::move(sample));
    }
    if (pause_.count() > 0) std::this_thread::sleep_for(pause_);
  }
}

}  // namespace davsite::faults
