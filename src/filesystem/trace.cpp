/*
 * Keeps a linked stack of open traces per thread and reports each read to all of them, so an outer
 * computation also depends on what inner ones read. A trace folds its reads into one snapshot with
 * the earliest expiry. A read that does not fit the first one's watcher and count breaks the trace
 * for good.
 */
#include "filesystem/trace.h"

namespace davsite::filesystem {
namespace {

// The innermost trace open on the calling thread.
thread_local ReadTrace* t_trace = nullptr;

}  // namespace

// The null test means a default-constructed snapshot is never current.
bool Snapshot::Current() const { return watcher_ && watcher_->Changes() == changes_ && Clock::now() < expires_; }

void Snapshot::CountAgain() const {
  if (watcher_) watcher_->CountAgain(counts_);
}

ReadTrace::ReadTrace() : outer_(t_trace) { t_trace = this; }

ReadTrace::~ReadTrace() {
  // Unlinks a trace left by an early return or an exception; otherwise t_trace would point at a
  // destroyed object.
  if (open_) Finish();
}

std::optional<Snapshot> ReadTrace::Finish() {
  if (open_) {
    open_ = false;
    // Traces end in the reverse order of their start; the thread's innermost one is this.
    t_trace = outer_;
  }
  // Compares the count once more, since it may have changed after the last read.
  if (broken_ || !snapshot_.watcher_ || snapshot_.watcher_->Changes() != snapshot_.changes_) return std::nullopt;
  return snapshot_;
}

bool ReadTrace::Active() { return t_trace != nullptr; }

void ReadTrace::Served(const std::shared_ptr<Watcher>& watcher, std::uint64_t changes, ReadKind kind,
                       Snapshot::Clock::time_point expires) {
  for (ReadTrace* t = t_trace; t != nullptr; t = t->outer_) t->served(watcher, changes, kind, expires);
}

void ReadTrace::Unwatched() {
  for (ReadTrace* t = t_trace; t != nullptr; t = t->outer_) t->broken_ = true;
}

void ReadTrace::served(const std::shared_ptr<Watcher>& watcher, std::uint64_t changes, ReadKind kind,
                       Snapshot::Clock::time_point expires) {
  if (!snapshot_.watcher_) {
    snapshot_.watcher_ = watcher;
    snapshot_.changes_ = changes;
  } else if (snapshot_.watcher_ != watcher || snapshot_.changes_ != changes) {
    broken_ = true;
  }
  if (expires < snapshot_.expires_) snapshot_.expires_ = expires;
  switch (kind) {
    case ReadKind::Read: ++snapshot_.counts_.reads; break;
    case ReadKind::ReadDir: ++snapshot_.counts_.readDirs; break;
    case ReadKind::Stat: ++snapshot_.counts_.stats; break;
  }
}

}  // namespace davsite::filesystem
