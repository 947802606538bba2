// answers: the page answers kept for reuse, with the log lines their making wrote.
//
// Answers: the answers of pages, kept for as long as what they were made of is unchanged.
//
// A page's answer is a function of its request (method, path as the client sent it, query,
// "HX-Request" header) and of the content it read. The first time, the handler runs with
// its reads traced (filesystem/trace.h), its log and standard-output lines recorded
// (platform/log.h) and its answer collected. When every read was answered from the cache's
// in-process copy and no work went to other threads, the answer is kept with those lines
// and the reads' snapshot. A later request with the same key, while the snapshot is
// current, is answered with the kept bytes; its lines are written again and its reads
// counted again, so that the log and the counters read as if the page had been made anew.
// A change of any content the copy holds (an edit reported by Valkey, an expiry, a flush)
// ends every kept answer's use; the next request makes its page again.
//
// Only 200 answers are kept; headers are kept as far as the handler added them.
//
// An answer being made is shared: a request with the same key that arrives meanwhile waits
// for it and, when it is a 200, sends the same bytes with the same lines, whether or not
// the answer is kept afterwards. So a page too large to keep is made once for a crowd of
// readers, not once each, and its body exists once (the server counts a shared body once
// in what slow clients may hold). Other answers are made by each request itself.
//
// Thread-safety: safe for concurrent use.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <string_view>
#include <unordered_map>

#include "http/handler.h"
#include "platform/memo.h"
#include "platform/stats.h"

namespace davsite::answers {

struct AnswerStats {
  platform::Counter made;    // answers the handler made
  platform::Counter kept;    // of those, kept for reuse
  platform::Counter reused;  // answers given from a kept one
  platform::Counter joined;  // requests that waited for an answer another one was making
};

class Answers {
 public:
  Answers(std::size_t maxEntries, std::size_t maxBytes);
  ~Answers();
  Answers(const Answers&) = delete;
  Answers& operator=(const Answers&) = delete;

  // The key of request r: its method, its path and query as the client sent them and its
  // "HX-Request" header. Middleware never rewrites these, so the key is the same at dispatch
  // and inside the handler.
  static platform::Fingerprint KeyOf(const platform::http::Request& r);

  // Answers r on w from the kept answer of key when it is current; otherwise runs make on
  // w and r, and keeps its answer when it may be reused.
  void Serve(const platform::Fingerprint& key, platform::http::ResponseWriter& w, platform::http::Request& r,
             const platform::http::Handler& make);

  // Whether a current answer is kept for key: serving it then neither reads nor waits.
  bool Current(const platform::Fingerprint& key) const;

  const AnswerStats& Stats() const { return stats_; }

 private:
  struct Kept;
  struct Making;
  // The kept answer of key when there is one and it is current, else nullptr.
  std::shared_ptr<const Kept> findCurrent(const platform::Fingerprint& key) const;
  // Runs make for r and returns its answer, sent on w; kept when it may be reused.
  std::shared_ptr<const Kept> make(const platform::Fingerprint& key, platform::http::ResponseWriter& w,
                                   platform::http::Request& r, const platform::http::Handler& make);
  // Sends kept on w with its lines written again.
  void send(const Kept& kept, platform::http::ResponseWriter& w) const;

  std::unique_ptr<platform::Memo<std::shared_ptr<const Kept>>> kept_;
  std::mutex making_mu_;
  struct KeyHash {
    std::size_t operator()(const platform::Fingerprint& k) const { return k.lo; }
  };
  std::unordered_map<platform::Fingerprint, std::shared_ptr<Making>, KeyHash> making_;  // guarded by making_mu_
  AnswerStats stats_;
};

}  // namespace davsite::answers
