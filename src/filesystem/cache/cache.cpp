#include "filesystem/cache/cache.h"

#include <condition_variable>
#include <mutex>
#include <thread>

#include "filesystem/cache/cache_core.h"
#include "platform/log.h"

namespace davsite::filesystem {

namespace log = platform::log;

// Helper threads for decoding large contents; a read finding both busy decodes by itself.
constexpr unsigned kDecoders = 2;

// The timer task: calls revalidate once per period until the client is destroyed.
struct CachedClient::Timer {
  std::mutex mu;
  std::condition_variable cv;
  bool stop = false;
  std::thread thread;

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

void startCycle(const std::shared_ptr<CacheCore>& core) {
  struct Task {
    std::string_view prefix;  // the key space; the scan matches prefix + "*"
    std::string_view done;
    platform::error (CacheCore::*process)(const std::string&);
  };
  static constexpr Task kTasks[] = {
      {kReadDirPrefix, "revalidation of readDir complete", &CacheCore::processReadDir},
      {kReadPrefix, "revalidation of read complete", &CacheCore::processRead},
      {kStatPrefix, "revalidation of Stat complete", &CacheCore::processStat},
  };
  // Counts the cycle as complete once the last of its tasks lets go of it.
  struct Cycle {
    std::shared_ptr<CacheCore> core;
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    ~Cycle() { core->refresh.Completed(std::chrono::steady_clock::now() - start); }
  };
  core->refresh.started.Add();
  auto cycle = std::make_shared<Cycle>();
  cycle->core = core;
  for (const Task& task : kTasks) {
    std::thread([core, cycle, &task] {
      const auto start = std::chrono::steady_clock::now();
      core->scanAndProcess(std::string(task.prefix) + "*",
                           [&](const std::string& key) { return (core.get()->*task.process)(key); });
      log::Debug(task.done, {{"duration", std::chrono::steady_clock::now() - start}});
    }).detach();
  }
}

}  // namespace

std::string_view StripPrefix(std::string_view key, std::string_view prefix) {
  if (key.substr(0, prefix.size()) == prefix) key.remove_prefix(prefix.size());
  return key;
}

std::int64_t CacheCore::ttlSeconds() const {
  const auto s = std::chrono::duration_cast<std::chrono::seconds>(ttl).count();
  return s < 1 ? 1 : s;
}

std::optional<std::string> CacheCore::lookup(const std::string& key) { return storedValue(cache->Get(ctx(), key)); }

std::optional<std::string> CacheCore::storedValue(platform::Result<std::optional<std::string>> got) {
  if (!got || !*got || (*got)->empty()) return std::nullopt;
  return std::move(**got);
}

std::pair<platform::Result<InfoList>, platform::Result<std::string>> CacheCore::readDirAndRead(std::string_view dir,
                                                                                               std::string_view file) {
  const std::string dirKey = std::string(kReadDirPrefix).append(dir);
  const std::string fileKey = std::string(kReadPrefix).append(file);
  const std::string_view keys[] = {dirKey, fileKey};
  auto got = cache->GetMany(ctx(), keys);
  auto entries = readDirFrom(dirKey, dir, storedValue(std::move(got[0])));
  std::optional<platform::Result<ReadFile>> envelope;
  if (auto stored = storedValue(std::move(got[1]))) envelope = DecodeReadFile(*stored);
  return {std::move(entries), readFrom(fileKey, file, std::move(envelope))};
}

void CacheCore::store(const std::string& key, std::string_view value) {
  if (auto err = cache->Set(ctx(), key, value, ttlSeconds())) {
    writes.Failed({{"key", key}, {"err", err}});
    return;
  }
  writes.Succeeded();
}

void CacheCore::scanAndProcess(std::string_view match,
                               const std::function<platform::error(const std::string&)>& process) {
  std::uint64_t cursor = 0;
  while (true) {
    auto page = cache->Scan(ctx(), cursor, match);
    if (!page) {
      log::Error("scan failed", {{"match", match}, {"err", page.error()}});
      return;
    }
    for (const std::string& key : page->keys) {
      if (auto err = process(key)) log::Debug("process failed", {{"key", key}, {"err", err}});
    }
    cursor = page->cursor;
    if (cursor == 0) return;
  }
}

std::shared_ptr<CachedClient> NewCachedClient(std::shared_ptr<FS> impl, std::shared_ptr<valkey::Client> cache,
                                              std::chrono::nanoseconds refreshtime) {
  std::shared_ptr<CachedClient> client(new CachedClient());
  client->core_ = std::make_shared<CacheCore>();
  client->core_->impl = std::move(impl);
  client->core_->cache = std::move(cache);
  client->core_->ttl = refreshtime * 5;
  client->core_->decoders = std::make_unique<platform::WorkerPool>(kDecoders);
  client->timer_ = std::make_unique<CachedClient::Timer>();
  CachedClient::Timer* timer = client->timer_.get();
  timer->thread = std::thread([timer, core = client->core_, refreshtime] {
    auto next = std::chrono::steady_clock::now() + refreshtime;
    std::unique_lock lock(timer->mu);
    while (true) {
      if (timer->cv.wait_until(lock, next, [timer] { return timer->stop; })) return;
      lock.unlock();
      startCycle(core);
      lock.lock();
      // Ticks that were missed are dropped, as a ticker does.
      const auto now = std::chrono::steady_clock::now();
      do next += refreshtime;
      while (next <= now);
    }
  });
  return client;
}

CachedClient::~CachedClient() = default;

void CachedClient::revalidate() { startCycle(core_); }

CacheCounters CachedClient::Counters() const {
  return CacheCounters{core_->hits.load(),          core_->misses.load(),    core_->readDirHits.load(),
                       core_->readHits.load(),      core_->statHits.load(),  core_->readMisses.load(),
                       core_->readDirMisses.load(), core_->statMisses.load()};
}

const RefreshStats& CachedClient::Refreshes() const { return core_->refresh; }

std::int64_t CachedClient::TTLSeconds() const { return core_->ttlSeconds(); }

platform::Result<std::string> CachedClient::Read(std::string_view path) { return core_->read(path); }
platform::Result<InfoList> CachedClient::ReadDir(std::string_view path) { return core_->readDir(path); }
StatResult CachedClient::Stat(std::string_view path) { return core_->stat(path); }
std::pair<platform::Result<InfoList>, platform::Result<std::string>> CachedClient::ReadDirAndRead(
    std::string_view dir, std::string_view file) {
  return core_->readDirAndRead(dir, file);
}

}  // namespace davsite::filesystem
