// The live preview of a local content folder: the server watches the folder (inotify, every
// sub-folder, new ones as they appear) and answers GET /_live as a server-sent-events
// stream, so that a page open in the owner's browser reloads itself once a file under its
// folder is saved (web/static/js/site.js).
//
// Answers are buffered whole, so the stream is a long poll in the stream's own form: each
// answer carries one event, or none, and "retry: 100", and the browser's EventSource
// connects again at once, sending the last id it got (Last-Event-ID). An answer:
//   - without Last-Event-ID: the current change count as the id, no event (answered at once);
//   - when changes happened after that id: the id of the latest and one event whose data
//     lines name the first path segment of each changed entry (a page folder, or a root
//     file such as "_footer.md"; "*" when more changed than are remembered);
//   - otherwise it waits up to kWait for a change (less when the request's deadline comes
//     first or the server stops), then answers as above or with a comment.
// Saves of hidden files and editor back-ups (names starting with "." or ending in "~") are
// not changes.
//
// Thread-safety: one watcher thread per LivePreview; the handler may run on many requests
// at once.
#pragma once
#ifndef DAVSITE_INTERNAL_DAVSITE_SERVER
#error "internal to davsite_server: include it from the module's own sources only"
#endif

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "http/handler.h"
#include "platform/errors.h"

namespace davsite::server {

class LivePreview {
 public:
  // The longest an answer waits for a change.
  static constexpr std::chrono::seconds kWait{20};

  // Starts watching the folder root. Fails when inotify cannot be set up.
  static platform::Result<std::shared_ptr<LivePreview>> Watch(const std::string& root);
  ~LivePreview();
  LivePreview(const LivePreview&) = delete;
  LivePreview& operator=(const LivePreview&) = delete;

  // The handler of the event stream.
  platform::http::Handler Handler();
  // Answers every waiting request now and every later one at once: the server stops.
  void Stop();

 private:
  LivePreview(std::string root, int fd);
  // Adds a watch on dir (relative to the root, "" for the root) and its sub-folders.
  void watchTree(const std::string& dir);
  // Reads events until the descriptor is closed.
  void run();
  // Records a change of the entry rel (relative to the root).
  void changed(const std::string& rel);
  void serve(platform::http::ResponseWriter& w, platform::http::Request& r);

  const std::string root_;
  const int fd_;
  std::unordered_map<int, std::string> dirs_;  // watch descriptor to folder; the watcher thread's
  std::mutex mu_;
  std::condition_variable cv_;
  std::uint64_t changes_ = 0;  // guarded by mu_
  // The first segments of the latest changes with their counts, oldest first.
  std::deque<std::pair<std::uint64_t, std::string>> recent_;  // guarded by mu_
  bool stopping_ = false;                                     // guarded by mu_
};

}  // namespace davsite::server
