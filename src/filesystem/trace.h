// ReadTrace: what answered the content reads of one computation on the calling thread, so
// that its result can be reused for as long as those answers stay the same.
//
// A content store that keeps answers in memory and knows when they change (the cache's
// in-process copy) is a Watcher: it reports each read it answers from that memory (Served)
// and each read it has to answer from elsewhere (Unwatched). A trace gives a Snapshot when
// at least one read was served, all by one watcher, none went elsewhere, and the watcher's
// change count was the same before each of those reads and at Finish. The snapshot stays
// Current while that count is unchanged and no entry read has expired: the same reads would
// give the same answers.
//
// Traces nest: a read is reported to every trace open on the thread. Reads on other threads
// are not seen; a computation that hands work to other threads (TaskPool) must not use its
// snapshot.
//
// Thread-safety: a ReadTrace is bound to the thread that made it. A Snapshot may be used
// from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

namespace davsite::filesystem {

// The reads a snapshot stands for, by operation.
struct ReadCounts {
  std::int64_t reads = 0;
  std::int64_t readDirs = 0;
  std::int64_t stats = 0;
};

enum class ReadKind { Read, ReadDir, Stat };

class Watcher {
 public:
  virtual ~Watcher() = default;
  // A count that changes whenever an answer the watcher gives from memory may change.
  virtual std::uint64_t Changes() const = 0;
  // Counts reads again as served, as the reads themselves would have counted them.
  virtual void CountAgain(const ReadCounts& counts) = 0;
};

class Snapshot {
 public:
  using Clock = std::chrono::steady_clock;
  // Whether the same reads would be answered the same now.
  bool Current() const;
  // Counts the reads again (see Watcher::CountAgain).
  void CountAgain() const;

 private:
  friend class ReadTrace;
  std::shared_ptr<Watcher> watcher_;
  std::uint64_t changes_ = 0;
  Clock::time_point expires_ = Clock::time_point::max();
  ReadCounts counts_;
};

class ReadTrace {
 public:
  ReadTrace();
  ~ReadTrace();
  ReadTrace(const ReadTrace&) = delete;
  ReadTrace& operator=(const ReadTrace&) = delete;

  // Ends the trace (reads after it are not seen): its snapshot, or nullopt when its reads
  // cannot be reused.
  std::optional<Snapshot> Finish();

  // For stores. Whether a trace is open on the calling thread: the reports below cost
  // nothing without one.
  static bool Active();
  // A read of kind answered from the watcher's memory by an entry that expires at expires;
  // changes is the watcher's change count read before the entry was looked up.
  static void Served(const std::shared_ptr<Watcher>& watcher, std::uint64_t changes, ReadKind kind,
                     Snapshot::Clock::time_point expires);
  // A read answered from anything else.
  static void Unwatched();

 private:
  void served(const std::shared_ptr<Watcher>& watcher, std::uint64_t changes, ReadKind kind,
              Snapshot::Clock::time_point expires);

  Snapshot snapshot_;
  bool broken_ = false;
  bool open_ = true;
  ReadTrace* outer_;
};

}  // namespace davsite::filesystem
