#include "filesystem/guard.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>

#include "filesystem/errors.h"
#include "platform/deadline.h"
#include "platform/log.h"

namespace davsite::filesystem {
namespace {

namespace log = platform::log;
using TimePoint = std::chrono::steady_clock::time_point;

// What an answer says about the health of the source.
enum class Outcome { kSuccess, kFailure, kNeutral };

Outcome classify(const platform::error& err) {
  if (!err) return Outcome::kSuccess;
  // Not sent at all, or cut short by the caller's deadline: nothing learnt about the source.
  if (IsUnavailable(err)) return Outcome::kNeutral;
  if (auto transport = platform::As<TransportError>(err)) {
    return transport->by_deadline() ? Outcome::kNeutral : Outcome::kFailure;
  }
  if (auto status = platform::As<HttpStatusError>(err)) {
    return status->status() >= 500 ? Outcome::kFailure : Outcome::kSuccess;
  }
  // Any other failure (an unreadable answer) came from a server that answers.
  return Outcome::kSuccess;
}

template <class T>
const platform::error& errorOf(const platform::Result<T>& r) {
  static const platform::error none;
  return r ? none : r.error();
}
const platform::error& errorOf(const StatResult& r) { return r.err; }

template <class R>
R failWith(platform::error err) {
  if constexpr (std::is_same_v<R, StatResult>) {
    return StatResult{nullptr, std::move(err)};
  } else {
    return std::unexpected(std::move(err));
  }
}

}  // namespace

struct GuardedFS::Impl {
  std::shared_ptr<FS> source;
  GuardOptions opts;

  // Not-found memory: the remembered error by "<op>\n<path>", and the keys in the order
  // they were remembered (all live for the same time, so the front expires first). A key
  // remembered again after it expired has an older twin in order, recognised by its expiry.
  struct Remembered {
    platform::error err;
    TimePoint expires;
  };
  std::mutex memory_mu;
  std::unordered_map<std::string, Remembered> memory;
  std::deque<std::pair<std::string, TimePoint>> order;

  // Circuit breaker.
  mutable std::mutex breaker_mu;
  int failures = 0;        // consecutive failures while closed
  bool open = false;       // open or half-open
  TimePoint open_until{};  // when an open circuit lets a probe through
  bool probing = false;    // a half-open probe is with the source

  // Bulkhead.
  std::mutex slots_mu;
  std::condition_variable slots_cv;
  std::size_t in_flight = 0;
  TimePoint last_turn{};    // when a slot was last taken or given back
  std::uint64_t turns = 0;  // slots taken and given back so far; guarded by slots_mu

  platform::error remembered(const std::string& key) {
    std::lock_guard lock(memory_mu);
    auto it = memory.find(key);
    if (it == memory.end()) return nullptr;
    if (opts.now() >= it->second.expires) {
      memory.erase(it);
      return nullptr;
    }
    return it->second.err;
  }

  void remember(const std::string& key, const platform::error& err) {
    const TimePoint expires = opts.now() + opts.not_found_ttl;
    std::lock_guard lock(memory_mu);
    memory.insert_or_assign(key, Remembered{err, expires});
    order.emplace_back(key, expires);
    while (order.size() > opts.not_found_entries) {
      auto& [old, when] = order.front();
      if (auto it = memory.find(old); it != memory.end() && it->second.expires == when) memory.erase(it);
      order.pop_front();
    }
  }

  enum class Admission { kPass, kProbe, kRefuse };

  Admission admit() {
    std::lock_guard lock(breaker_mu);
    if (!open) return Admission::kPass;
    if (probing || opts.now() < open_until) return Admission::kRefuse;
    probing = true;
    return Admission::kProbe;
  }

  void record(Outcome outcome, bool probe, const platform::error& err) {
    enum { kNone, kOpened, kClosed } change = kNone;
    int count = 0;
    {
      std::lock_guard lock(breaker_mu);
      if (probe) probing = false;
      if (outcome == Outcome::kSuccess) {
        failures = 0;
        if (open) {
          open = false;
          change = kClosed;
        }
      } else if (outcome == Outcome::kFailure) {
        if (!open) {
          count = ++failures;
          if (failures >= opts.failure_threshold) {
            open = true;
            open_until = opts.now() + opts.open_for;
            change = kOpened;
          }
        } else if (probe) {
          open_until = opts.now() + opts.open_for;
        }
      }
    }
    if (change == kOpened) {
      log::Error("webdav unavailable", {{"failures", count}, {"retry_in", opts.open_for}, {"err", err}});
    } else if (change == kClosed) {
      log::Info("webdav available again");
    }
  }

  bool acquireSlot() {
    const bool background = platform::CurrentDeadline() == TimePoint::max();
    const auto full = [&] { return in_flight >= opts.max_in_flight; };
    std::unique_lock lock(slots_mu);
    if (background) {
      if (!slots_cv.wait_for(lock, opts.background_slot_wait, [&] { return !full(); })) return false;
      take();
      return true;
    }
    // A request waits for a slot only while slots turn over: when none was taken or given
    // back for a whole slot_wait, every call with the source is stuck, and waiting would only
    // hold a handler thread that a cached page could use. While they do turn over, the
    // source is busy but answering, and the request keeps its place for up to busy_wait
    // (a slot given back may go to another waiter first).
    if (full() && opts.now() - last_turn >= opts.slot_wait) return false;
    const auto until = std::chrono::steady_clock::now() + platform::TimeLeft(opts.busy_wait);
    while (full()) {
      const std::uint64_t seen = turns;
      const auto round = std::min(until, std::chrono::steady_clock::now() + opts.slot_wait);
      if (slots_cv.wait_until(lock, round, [&] { return !full(); })) break;
      if (turns == seen || std::chrono::steady_clock::now() >= until) return false;
    }
    take();
    return true;
  }

  // Takes a free slot; slots_mu is held.
  void take() {
    ++in_flight;
    ++turns;
    last_turn = opts.now();
  }

  void releaseSlot() {
    {
      std::lock_guard lock(slots_mu);
      --in_flight;
      ++turns;
      last_turn = opts.now();
    }
    slots_cv.notify_one();
  }

  // Runs ask (the source's call) under the guard; op and path name refusals.
  template <class R, class Ask>
  R guarded(const char* op, std::string_view path, Ask ask) {
    std::string key = std::string(op).append(1, '\n').append(path);
    if (auto err = remembered(key)) return failWith<R>(std::move(err));
    if (platform::DeadlinePassed()) {
      return failWith<R>(NewSourceError(op, std::string(path), platform::ErrDeadlineExceeded));
    }
    const Admission admission = admit();
    if (admission == Admission::kRefuse) return failWith<R>(NewSourceError(op, std::string(path), ErrCircuitOpen));
    const bool probe = admission == Admission::kProbe;
    if (!acquireSlot()) {
      if (probe) record(Outcome::kNeutral, true, nullptr);
      return failWith<R>(NewSourceError(op, std::string(path), ErrTooManyWaiting));
    }
    // Give the slot and the probe back even if the source throws.
    struct Done {
      Impl* self;
      bool probe;
      bool recorded = false;
      ~Done() {
        self->releaseSlot();
        if (!recorded) self->record(Outcome::kNeutral, probe, nullptr);
      }
    } done{this, probe};
    R answer = ask();
    const platform::error& err = errorOf(answer);
    done.recorded = true;
    record(classify(err), probe, err);
    if (err && IsNotExist(err)) remember(key, err);
    return answer;
  }
};

GuardedFS::GuardedFS(std::shared_ptr<FS> source, GuardOptions opts) : impl_(std::make_unique<Impl>()) {
  impl_->source = std::move(source);
  impl_->opts = std::move(opts);
}

GuardedFS::~GuardedFS() = default;

platform::Result<std::string> GuardedFS::Read(std::string_view path) {
  return impl_->guarded<platform::Result<std::string>>("ReadStream", path, [&] { return impl_->source->Read(path); });
}

platform::Result<InfoList> GuardedFS::ReadDir(std::string_view path) {
  return impl_->guarded<platform::Result<InfoList>>("ReadDir", path, [&] { return impl_->source->ReadDir(path); });
}

StatResult GuardedFS::Stat(std::string_view path) {
  return impl_->guarded<StatResult>("Stat", path, [&] { return impl_->source->Stat(path); });
}

void GuardedFS::ForgetNotFound() {
  std::lock_guard lock(impl_->memory_mu);
  impl_->memory.clear();
  impl_->order.clear();
}

CircuitState GuardedFS::State() const {
  std::lock_guard lock(impl_->breaker_mu);
  if (!impl_->open) return CircuitState::kClosed;
  if (impl_->probing || impl_->opts.now() >= impl_->open_until) return CircuitState::kHalfOpen;
  return CircuitState::kOpen;
}

}  // namespace davsite::filesystem
