#include "handlers/answers/answers.h"

#include <condition_variable>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "filesystem/trace.h"
#include "http/buffered_response.h"
#include "internal/recording.h"
#include "platform/log.h"
#include "platform/task_pool.h"

namespace davsite::answers {

struct Answers::Kept {
  Recorded lines;
  filesystem::Snapshot snapshot;
  std::vector<platform::http::Header::Field> added;  // the fields the handler added
  platform::http::SharedBody body;
};

namespace {

// The fields of after whose names before lacks.
std::vector<platform::http::Header::Field> addedFields(const platform::http::Header& before,
                                                       const platform::http::Header& after) {
  std::vector<platform::http::Header::Field> added;
  for (const auto& field : after.Fields()) {
    if (!before.Has(field.first)) added.push_back(field);
  }
  return added;
}

}  // namespace

Answers::Answers(std::size_t maxEntries, std::size_t maxBytes)
    : kept_(std::make_unique<platform::Memo<std::shared_ptr<const Kept>>>(maxEntries, maxBytes)) {}

Answers::~Answers() = default;

platform::Fingerprint Answers::KeyOf(const platform::http::Request& r) {
  return platform::Fingerprint::Of({r.method, r.raw_path, r.raw_query, r.header.Get("HX-Request")});
}

std::shared_ptr<const Answers::Kept> Answers::findCurrent(const platform::Fingerprint& key) const {
  auto found = kept_->Find(key);
  if (!found || !(*found)->snapshot.Current()) return nullptr;
  return std::move(*found);
}

bool Answers::Current(const platform::Fingerprint& key) const { return findCurrent(key) != nullptr; }

// An answer being made: the requests that wait for it, and the answer once made (null when
// it is not a 200, which every request then makes itself).
struct Answers::Making {
  std::mutex mu;
  std::condition_variable done_cv;
  bool done = false;                   // guarded by mu
  std::shared_ptr<const Kept> answer;  // guarded by mu
};

void Answers::send(const Kept& kept, platform::http::ResponseWriter& w) const {
  Replay(kept.lines);
  kept.snapshot.CountAgain();
  for (const auto& field : kept.added) w.Headers().Del(field.first);
  for (const auto& field : kept.added) w.Headers().Add(field.first, field.second);
  w.WriteHeader(200);
  (void)w.WriteShared(kept.body);
}

void Answers::Serve(const platform::Fingerprint& key, platform::http::ResponseWriter& w, platform::http::Request& r,
                    const platform::http::Handler& make) {
  if (const auto found = findCurrent(key)) {
    send(*found, w);
    stats_.reused.Add();
    return;
  }
  std::shared_ptr<Making> making;
  bool maker = false;
  {
    std::lock_guard lock(making_mu_);
    auto [it, added] = making_.try_emplace(key, nullptr);
    if (added) it->second = std::make_shared<Making>();
    making = it->second;
    maker = added;
  }
  if (!maker) {
    stats_.joined.Add();
    std::unique_lock lock(making->mu);
    making->done_cv.wait(lock, [&] { return making->done; });
    if (auto answer = making->answer) {
      lock.unlock();
      send(*answer, w);
      return;
    }
  }
  if (!maker) {
    (void)this->make(key, w, r, make);
    return;
  }
  // The waiting requests are let go however the making ends, a throwing handler included.
  struct Publish {
    Answers& answers;
    const platform::Fingerprint& key;
    Making& making;
    std::shared_ptr<const Kept> answer;
    ~Publish() {
      {
        std::lock_guard lock(answers.making_mu_);
        answers.making_.erase(key);
      }
      std::lock_guard lock(making.mu);
      making.answer = std::move(answer);
      making.done = true;
      making.done_cv.notify_all();
    }
  } publish{*this, key, *making, nullptr};
  publish.answer = this->make(key, w, r, make);
}

std::shared_ptr<const Answers::Kept> Answers::make(const platform::Fingerprint& key, platform::http::ResponseWriter& w,
                                                   platform::http::Request& r, const platform::http::Handler& make) {
  stats_.made.Add();
  platform::http::BufferedResponse made;
  made.Headers() = w.Headers();
  const std::uint64_t batches = platform::TaskPool::SharedBatches();
  std::optional<filesystem::Snapshot> snapshot;
  auto kept = std::make_shared<Kept>();
  {
    Recording recording;
    filesystem::ReadTrace trace;
    make(made, r);
    snapshot = trace.Finish();
    kept->lines = recording.Kept();
  }
  if (!made.Written()) {
    w.Headers() = std::move(made.Headers());  // a handler that only set headers
    return nullptr;
  }
  kept->added = addedFields(w.Headers(), made.Sent());
  kept->body = made.TakeBody();
  const bool keep = made.Code() == 200 && snapshot && platform::TaskPool::SharedBatches() == batches;
  // A body to be kept is hashed once, here: the writer it goes to takes the fingerprint along
  // (the answer coder tags it and keys its coded forms by it) instead of hashing it again.
  if (keep) kept->body.digest = platform::Fingerprint::Of({kept->body.bytes});
  platform::http::Forward(w, made.Sent(), made.Code(), kept->body);
  if (made.Code() != 200) return nullptr;
  if (!keep) return kept;
  kept->snapshot = std::move(*snapshot);
  const std::size_t bytes = kept->body.bytes.size() + kept->lines.Bytes() + sizeof(Kept);
  kept_->Put(key, kept, bytes);
  stats_.kept.Add();
  return kept;
}

}  // namespace davsite::answers
