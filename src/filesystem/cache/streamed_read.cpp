#include "internal/streamed_read.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <string>

#include "platform/base64_groups.h"

namespace davsite::filesystem {
namespace {

// The published count of a receive that failed: the decoder stops at its next look.
constexpr std::size_t kAbandoned = std::numeric_limits<std::size_t>::max();
// The written form's head, age included, lies well inside this many first bytes.
constexpr std::size_t kHeadWindow = 256;
// A sleeping decoder is woken once this many more bytes are in (and at the end): each
// wake-up costs the receiving thread a system call.
constexpr std::size_t kWakeStep = 256 << 10;
// How long a waiting side looks before it goes to sleep. While a value streams in, the
// gaps between receives are mostly shorter, so the decoder stays awake and sees the last
// bytes at once rather than after a wake-up (tens of microseconds on a busy machine); the
// decode's tail after the receive is shorter too.
constexpr auto kSpinFor = std::chrono::microseconds(200);

inline void cpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

// One side's wait for the other: spins for kSpinFor, then sleeps until woken.
struct Waiter {
  std::atomic<bool> asleep{false};
  std::condition_variable cv;

  // Returns once ready() holds. ready must read what the other side changes before it
  // calls wake (with sequentially consistent ordering when it is asleep).
  template <class Ready>
  void wait(std::mutex& mu, Ready ready) {
    const auto spin_end = std::chrono::steady_clock::now() + kSpinFor;
    do {
      for (int i = 0; i < 64; ++i) {
        if (ready()) return;
        cpuRelax();
      }
    } while (std::chrono::steady_clock::now() < spin_end);
    std::unique_lock lock(mu);
    asleep.store(true, std::memory_order_seq_cst);
    cv.wait(lock, ready);
    asleep.store(false, std::memory_order_relaxed);
  }

  // Called after a sequentially consistent store of what ready() reads: either the waiter
  // sees that store or this sees it asleep, so no wake-up is lost. Returns whether it woke.
  bool wake(std::mutex& mu) {
    if (!asleep.load(std::memory_order_seq_cst)) return false;
    { std::lock_guard lock(mu); }
    cv.notify_one();
    return true;
  }
};

// Who runs the decode; claimed once, by the helper's task or by the caller after the receive.
enum Owner : int { kNobody, kHelper, kCaller };

// The state shared by the receiving thread and the helper's task. Held by shared pointer: a
// task that starts after its look-up is over finds owner claimed and touches nothing else.
struct Overlap {
  Overlap(const char* d, std::size_t n) : data(d), size(n) {}

  const char* const data;  // the value's buffer, fixed while the receive runs
  const std::size_t size;
  std::atomic<std::size_t> published{0};  // bytes of data in place, or kAbandoned
  std::atomic<int> owner{kNobody};
  std::size_t woken = 0;  // the receiving thread's: published at its last wake-up call
  std::mutex mu;
  Waiter decoder;                  // waits for published to change
  Waiter caller;                   // waits for done
  std::atomic<bool> done{false};   // the helper's result is ready
  std::optional<ReadFile> result;  // written by the helper before done

  // Receiving thread: the first n bytes are in place (or kAbandoned).
  void publish(std::size_t n) {
    published.store(n, std::memory_order_seq_cst);
    if (n != size && n != kAbandoned && n - woken < kWakeStep) return;
    if (decoder.wake(mu)) woken = n;
  }

  // Decoder: returns the published count once it differs from seen.
  std::size_t await(std::size_t seen) {
    std::size_t now = seen;
    decoder.wait(mu, [&] {
      now = published.load(std::memory_order_seq_cst);
      return now != seen;
    });
    return now;
  }

  // Decodes the written form as it arrives. std::nullopt for any other form, and when the
  // receive was abandoned; reads only published bytes.
  std::optional<ReadFile> decode() {
    std::size_t avail = published.load(std::memory_order_acquire);
    const std::size_t body_end = size - kEnvelopeTail.size();  // size > kOverlapMin
    while (avail != kAbandoned && avail < std::min(size, kHeadWindow)) avail = await(avail);
    if (avail == kAbandoned) return std::nullopt;
    const auto head = ParseEnvelopeHead(std::string_view(data, std::min(avail, body_end)));
    if (!head || (body_end - head->content_start) % 4 != 0 || body_end == head->content_start) return std::nullopt;
    const std::size_t start = head->content_start;
    const std::size_t body = (body_end - start) / 4 - 1;  // groups before the final one
    const auto* in = reinterpret_cast<const unsigned char*>(data + start);
    ReadFile rf;
    rf.age = head->age;
    bool ok = false;
    rf.content.resize_and_overwrite((body + 1) * 3, [&](char* out, std::size_t) {
      std::size_t decoded = 0;
      while (avail != kAbandoned) {
        const std::size_t ready = std::min((avail - start) / 4, body);
        if (ready > decoded) {
          if (!platform::DecodeBase64Groups(in + decoded * 4, ready - decoded, out + decoded * 3))
            return std::size_t{0};
          decoded = ready;
        }
        if (avail == size) {
          if (std::string_view(data + body_end, kEnvelopeTail.size()) != kEnvelopeTail) return std::size_t{0};
          const int last = platform::DecodeBase64LastGroup(in + body * 4, out + body * 3);
          ok = last > 0;
          return ok ? body * 3 + static_cast<std::size_t>(last) : std::size_t{0};
        }
        avail = await(avail);
      }
      return std::size_t{0};
    });
    if (!ok) return std::nullopt;
    return rf;
  }

  // The helper's task: decodes unless the caller got there first.
  void runOnHelper() {
    int expected = kNobody;
    if (!owner.compare_exchange_strong(expected, kHelper)) return;
    result = decode();
    done.store(true, std::memory_order_seq_cst);
    caller.wake(mu);
  }

  // Caller, after the receive has published its end: the decode's result, run here when no
  // helper has started it. After this returns no helper reads data.
  std::optional<ReadFile> finish() {
    int expected = kNobody;
    if (owner.compare_exchange_strong(expected, kCaller)) {
      if (published.load(std::memory_order_relaxed) == kAbandoned) return std::nullopt;
      return decode();
    }
    caller.wait(mu, [&] { return done.load(std::memory_order_seq_cst); });
    return std::move(result);
  }
};

}  // namespace

platform::Result<std::optional<ReadFile>> GetReadFile(valkey::Client& cache, const platform::Context& ctx,
                                                      std::string_view key, platform::WorkerPool* helpers,
                                                      valkey::Tracked* tracked) {
  std::string value;
  std::shared_ptr<Overlap> overlap;
  auto found = cache.GetInto(
      ctx, key, value,
      [&](const char* data, std::size_t filled, std::size_t size) {
        if (!overlap) {
          if (helpers == nullptr || size <= kOverlapMin) return;
          overlap = std::make_shared<Overlap>(data, size);
          overlap->publish(filled);
          helpers->Submit([o = overlap] { o->runOnHelper(); });
          return;
        }
        overlap->publish(filled);
      },
      tracked);
  const bool hit = found && *found && !value.empty();
  if (!overlap) {
    if (!hit) return std::nullopt;
    return DecodeStoredReadFile(value);
  }
  // Every byte of a hit is in place; anything else stops the decoder.
  overlap->publish(hit ? value.size() : kAbandoned);
  auto decoded = overlap->finish();
  if (!hit) return std::nullopt;
  if (decoded) return std::move(*decoded);
  return DecodeStoredReadFile(value);
}

}  // namespace davsite::filesystem
