/*
 * Answers reads from an in-process copy, then Valkey, then the wrapped source, and keeps the
 * stored entries fresh in the background. CachedClient is a thin shell: requests, the timer thread
 * and the detached refresh tasks all work on one shared CacheCore, which therefore outlives the
 * client while a cycle runs. A read that misses the copy calls begin before asking Valkey and
 * hands the result to remember with the value. The timer starts cycles under a lock shared between
 * instances, while Revalidate starts one directly.
 */
#include "filesystem/cache/cache.h"

#include <condition_variable>
#include <mutex>
#include <thread>

#include "internal/cache_core.h"
#include "internal/refresh_lock.h"
#include "platform/log.h"

namespace davsite::filesystem {

namespace log = platform::log;

// Helper threads for decoding large contents; a read finding both busy decodes by itself.
constexpr unsigned kDecoders = 2;

// The timer task: calls Revalidate once per period until the client is destroyed.
struct CachedClient::Timer {
  std::mutex mu;
  std::condition_variable cv;
  bool stop = false;
  std::thread thread;

  // Setting stop under the mutex keeps the timer thread from missing it between testing the flag
  // and going to sleep. The join waits for a cycle start in progress, including its lock request,
  // but not for the detached refresh tasks.
  ~Timer() {
    {
      std::lock_guard lock(mu);
      stop = true;
    }
    cv.notify_all();
    if (thread.joinable()) thread.join();
  }
};

namespace {

// Starts the three refresh tasks. With a lock token, the cycle releases the lock as it ends
// when no walk could complete (Valkey failed), so that another instance may try.
void startCycle(const std::shared_ptr<CacheCore>& core, std::optional<std::string> lock = std::nullopt) {
  struct Task {
    std::string_view prefix;  // the key space; the scan matches prefix + "*"
    std::string_view done;
    platform::Status (CacheCore::*process)(const std::string&);
  };
  // Must stay static: the detached threads hold references to these entries after startCycle has
  // returned.
  static constexpr Task kTasks[] = {
      {kReadDirPrefix, "revalidation of readDir complete", &CacheCore::processReadDir},
      {kReadPrefix, "revalidation of read complete", &CacheCore::processRead},
      {kStatPrefix, "revalidation of Stat complete", &CacheCore::processStat},
  };
  // The cycle's state, shared by its tasks. Once the last task lets go of it, the lock is
  // released when no walk completed, then the cycle is counted complete.
  struct Cycle {
    std::shared_ptr<CacheCore> core;
    std::optional<std::string> lock;
    // True once one walk completes, while the success reported to refresh needs all of them. With
    // two of three walks complete the lock is kept, yet the cycle counts as incomplete.
    std::atomic<bool> walked{false};
    std::atomic<std::size_t> walks{0};  // walks that completed
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    // Runs on whichever thread drops the last reference, so no task has to wait for the others.
    ~Cycle() {
      if (lock && !walked) (void)ReleaseRefreshLock(*core->cache, *lock);
      core->refresh.Completed(std::chrono::steady_clock::now() - start, walks == std::size(kTasks));
    }
  };
  core->refresh.started.Add();
  auto cycle = std::make_shared<Cycle>();
  cycle->core = core;
  cycle->lock = std::move(lock);
  for (const Task& task : kTasks) {
    std::thread([cycle, &task] {
      const auto start = std::chrono::steady_clock::now();
      CacheCore& state = *cycle->core;
      if (state.scanAndProcess(std::string(task.prefix) + "*",
                               [&](const std::string& key) { return (state.*task.process)(key); })) {
        cycle->walked = true;
        cycle->walks.fetch_add(1);
      }
      log::Debug(task.done, {{"duration", std::chrono::steady_clock::now() - start}});
    }).detach();
  }
}

// The timer's cycle: run only by the instance that takes the refresh lock.
void startLockedCycle(const std::shared_ptr<CacheCore>& core, std::chrono::nanoseconds period) {
  // Three outcomes: an error runs the cycle without a lock, an empty optional means another
  // instance has it, and a token is passed on so that the cycle can release it.
  auto lock = TakeRefreshLock(*core->cache, RefreshLease(period));
  if (!lock) {
    // Without Valkey there is nobody to agree with; the cycle reports what fails.
    log::Error("refresh lock failed", {{"key", kRefreshLockKey}, {"err", lock.error()}});
    startCycle(core);
    return;
  }
  if (!*lock) {
    log::Info("refresh cycle skipped",
              {{"reason", "another instance holds the refresh lock"}, {"key", kRefreshLockKey}});
    return;
  }
  log::Info("refresh cycle started", {{"key", kRefreshLockKey}});
  startCycle(core, std::move(*lock));
}
}  // namespace

// Returns a view into key, unchanged when the prefix is absent; substr clamps, so a key shorter
// than the prefix is fine.
std::string_view StripPrefix(std::string_view key, std::string_view prefix) {
  if (key.substr(0, prefix.size()) == prefix) key.remove_prefix(prefix.size());
  return key;
}

std::int64_t CacheCore::ttlSeconds() const {
  const auto s = std::chrono::duration_cast<std::chrono::seconds>(ttl).count();
  // Fractions are cut off, and the floor of 1 keeps short periods from giving an expiry of 0: a
  // refresh period of 100 ms makes a ttl of 500 ms, which counts as 0 seconds and becomes 1.
  return s < 1 ? 1 : s;
}

std::optional<CacheCore::Pending> CacheCore::begin(const std::string& key) {
  // Every read that goes past the copy starts here.
  if (ReadTrace::Active()) ReadTrace::Unwatched();
  if (!copy) return std::nullopt;
  // The stamp is taken before Valkey is asked and goes back to the copy with the value in
  // remember, so begin must come before the lookup.
  return Pending{copy->Begin(key), {}};
}

void CacheCore::remember(const std::string& key, const std::optional<Pending>& pending, CopiedValue value,
                         std::size_t bytes) {
  if (!copy || !pending) return;
  copy->Insert(key, std::make_shared<const CopiedValue>(std::move(value)), bytes, pending->stamp, pending->tracked);
}

std::shared_ptr<const CopiedValue> CacheCore::copied(const std::string& key, ReadKind kind) {
  if (!copy) return nullptr;
  if (!ReadTrace::Active()) return copy->Find(key);
  // Read before Find, so that a change arriving between the two is not already included in the
  // number recorded with the value.
  const std::uint64_t changes = copy->Changes();
  LocalCopy::Clock::time_point expires;
  auto value = copy->Find(key, &expires);
  if (value) ReadTrace::Served(shared_from_this(), changes, kind, expires);
  return value;
}

std::uint64_t CacheCore::Changes() const { return copy ? copy->Changes() : 0; }

// Only adds to the counters; nothing is looked up or logged. Two reads, one listing and three
// stats add 6 to the copy's own hits.
void CacheCore::CountAgain(const ReadCounts& counts) {
  read_hits.fetch_add(counts.reads);
  read_dir_hits.fetch_add(counts.readDirs);
  stat_hits.fetch_add(counts.stats);
  if (copy) copy->CountHits(counts.reads + counts.readDirs + counts.stats);
}

void CacheCore::countHit(std::atomic<std::int64_t>& counter, const std::string& key) {
  counter.fetch_add(1);
  // Tested first: below debug, the key is not even copied into a record.
  if (log::Enabled(log::Level::Debug)) log::Debug("cache hit", {{"key", key}});
}

void CacheCore::countMiss(std::atomic<std::int64_t>& counter, const std::string& key) {
  counter.fetch_add(1);
  if (log::Enabled(log::Level::Debug)) log::Debug("cache miss", {{"key", key}});
}

// Valkey goes first: were the copy dropped first, a concurrent read could fill it again from the
// entry about to be deleted. A failed delete is ignored and the copy is dropped all the same.
void CacheCore::drop(const std::string& key) {
  (void)cache->Del(ctx(), key);
  if (copy) copy->Drop(key);
}

std::optional<std::string> CacheCore::lookup(const std::string& key, std::optional<Pending>& pending) {
  const std::string_view keys[] = {key};
  // The client reports whether the key is tracked straight into pending; without pending an empty
  // span asks for no report.
  auto got = cache->GetMany(ctx(), keys, pending ? std::span(&pending->tracked, 1) : std::span<valkey::Tracked>());
  return storedValue(std::move(got[0]));
}

std::optional<std::string> CacheCore::storedValue(platform::Result<std::optional<std::string>> got) {
  // A failed GET, a missing key and an empty value all count as a miss, so callers need not tell
  // them apart.
  if (!got || !*got || (*got)->empty()) return std::nullopt;
  return std::move(**got);
}

DirAndFile CacheCore::readDirAndRead(std::string_view dir, std::string_view file) {
  const std::string dirKey = std::string(kReadDirPrefix).append(dir);
  const std::string fileKey = std::string(kReadPrefix).append(file);
  // What the copy holds is answered from it; the rest is looked up in one round trip.
  std::optional<InfoList> entries = copiedAs<InfoList>(dirKey, ReadKind::ReadDir, read_dir_hits);
  std::optional<std::string> content = copiedAs<std::string>(fileKey, ReadKind::Read, read_hits);
  if (entries && content) return {std::move(*entries), std::move(*content)};
  std::vector<std::string_view> keys;
  std::vector<valkey::Tracked> tracked;
  // The listing's key goes before the content's, and next below walks the answers in that order.
  // If the copy held the listing, the content is the only key and its answer is got[0].
  if (!entries) keys.push_back(dirKey);
  if (!content) keys.push_back(fileKey);
  std::optional<Pending> dirPending = entries ? std::nullopt : begin(dirKey);
  std::optional<Pending> filePending = content ? std::nullopt : begin(fileKey);
  // Without a copy this stays empty; begin then returned nullopt for both, so tracked is not
  // indexed below.
  if (copy) tracked.resize(keys.size());
  auto got = cache->GetMany(ctx(), keys, tracked);
  std::size_t next = 0;
  DirAndFile both{InfoList{}, std::string{}};
  if (entries) {
    both.entries = std::move(*entries);
  } else {
    if (dirPending) dirPending->tracked = tracked[next];
    both.entries = readDirFrom(dirKey, dir, storedValue(std::move(got[next])), dirPending);
    ++next;
  }
  if (content) {
    both.content = std::move(*content);
  } else {
    if (filePending) filePending->tracked = tracked[next];
    // Starts as a plain miss; a stored value that does not decode reaches readFrom as an error
    // instead.
    platform::Result<std::optional<ReadFile>> envelope = std::nullopt;
    if (auto stored = storedValue(std::move(got[next]))) envelope = DecodeStoredReadFile(*stored);
    both.content = readFrom(fileKey, file, std::move(envelope), filePending);
  }
  return both;
}

void CacheCore::store(const std::string& key, std::string_view value) {
  const platform::Status set = cache->Set(ctx(), key, value, ttlSeconds());
  // Whether or not the write arrived, what the copy held may be older than Valkey now.
  if (copy) copy->Drop(key);
  if (!set) {
    writes.Failed({{"key", key}, {"err", set.error()}});
    return;
  }
  writes.Succeeded();
}

// Returns false only when a scan fails; an entry that fails to process is logged and the walk goes
// on.
bool CacheCore::scanAndProcess(std::string_view match,
                               const std::function<platform::Status(const std::string&)>& process) {
  std::uint64_t cursor = 0;
  while (true) {
    auto page = cache->Scan(ctx(), cursor, match);
    if (!page) {
      log::Error("scan failed", {{"match", match}, {"err", page.error()}});
      return false;
    }
    // A page may be empty before the walk is over, so only the cursor ends the loop. SCAN may also
    // return a key more than once, so process must tolerate repeats.
    for (const std::string& key : page->keys) {
      if (auto processed = process(key); !processed) {
        log::Debug("process failed", {{"key", key}, {"err", processed.error()}});
      }
    }
    cursor = page->cursor;
    if (cursor == 0) return true;
  }
}

std::shared_ptr<CachedClient> NewCachedClient(std::shared_ptr<FS> impl, std::shared_ptr<valkey::Client> cache,
                                              std::chrono::nanoseconds refreshtime, std::size_t copy_bytes) {
  // The constructor is private and open to this friend only, which rules out make_shared.
  std::shared_ptr<CachedClient> client(new CachedClient());
  client->core_ = std::make_shared<CacheCore>();
  client->core_->impl = std::move(impl);
  client->core_->cache = std::move(cache);
  client->core_->ttl = refreshtime * 5;
  client->core_->decoders = std::make_unique<platform::WorkerPool>(kDecoders);
  if (copy_bytes > 0 && client->core_->cache->Tracks()) {
    client->core_->copy = std::make_shared<LocalCopy>(copy_bytes);
    client->core_->cache->SetInvalidationListener(client->core_->copy);
  }
  client->timer_ = std::make_unique<CachedClient::Timer>();
  CachedClient::Timer* timer = client->timer_.get();
  // The raw timer pointer stays valid because ~Timer joins this thread; core is held by shared
  // ownership.
  timer->thread = std::thread([timer, core = client->core_, refreshtime] {
    auto next = std::chrono::steady_clock::now() + refreshtime;
    std::unique_lock lock(timer->mu);
    while (true) {
      // The predicate is tested before the time, so a stop request wins over a tick already due.
      if (timer->cv.wait_until(lock, next, [timer] { return timer->stop; })) return;
      // Released while the cycle starts, so that ~Timer can set stop during the Valkey call.
      lock.unlock();
      startLockedCycle(core, refreshtime);
      lock.lock();
      // Ticks that were missed are dropped, as a ticker does.
      const auto now = std::chrono::steady_clock::now();
      // With a 10 s period, a tick due at 10 whose start returns at 35 moves next through 20 and
      // 30 to 40, keeping the original rhythm.
      do next += refreshtime;
      while (next <= now);
    }
  });
  return client;
}

// Defined here because Timer is incomplete in the header. timer_ is declared last and so destroyed
// first, joining the thread before core_ is let go.
CachedClient::~CachedClient() = default;

void CachedClient::Revalidate() { startCycle(core_); }

CacheCounters CachedClient::Counters() const {
  CacheCounters c;
  c.read_dir_hits = core_->read_dir_hits.load();
  c.read_hits = core_->read_hits.load();
  c.stat_hits = core_->stat_hits.load();
  c.read_misses = core_->read_misses.load();
  c.read_dir_misses = core_->read_dir_misses.load();
  c.stat_misses = core_->stat_misses.load();
  // Summed from the values just loaded, so totals match their parts even while other threads count
  // on; the snapshot as a whole is not of one instant.
  c.hits = c.read_dir_hits + c.read_hits + c.stat_hits;
  c.misses = c.read_misses + c.read_dir_misses + c.stat_misses;
  return c;
}

const RefreshStats& CachedClient::Refreshes() const { return core_->refresh; }

std::int64_t CachedClient::TTLSeconds() const { return core_->ttlSeconds(); }

// The pointer leads into the copy held by core_, so the client must be kept alive while it is
// used.
const LocalCopyStats* CachedClient::CopyStats() const { return core_->copy ? &core_->copy->Stats() : nullptr; }

platform::Result<std::string> CachedClient::Read(std::string_view path) { return core_->read(path); }
platform::Result<InfoList> CachedClient::ReadDir(std::string_view path) { return core_->readDir(path); }
StatResult CachedClient::Stat(std::string_view path) { return core_->stat(path); }
DirAndFile CachedClient::ReadDirAndRead(std::string_view dir, std::string_view file) {
  return core_->readDirAndRead(dir, file);
}

}  // namespace davsite::filesystem
