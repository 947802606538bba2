/*
 * Watches a folder tree through inotify and tells browsers, as server-sent events, which top-level
 * entries changed. Watch sets up the watches and starts a detached thread, whose run turns kernel
 * events into calls of changed. That numbers each change and keeps the latest in recent_; serve
 * answers from there, waiting a while when the client has seen everything. mu_ guards the count,
 * the list and the stop flag, while dirs_ belongs to the watching thread once it runs.
 */
#include "internal/live_preview.h"

#include <dirent.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <set>
#include <thread>
#include <utility>

#include "platform/log.h"

namespace davsite::server {
namespace {

constexpr std::size_t kRemembered = 64;
constexpr std::uint32_t kEvents = IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE | IN_CREATE;

bool ignored(std::string_view name) { return name.empty() || name.front() == '.' || name.back() == '~'; }

std::string join(const std::string& dir, std::string_view name) {
  return dir.empty() ? std::string(name) : dir + "/" + std::string(name);
}

}  // namespace

platform::Result<std::shared_ptr<LivePreview>> LivePreview::Watch(const std::string& root) {
  const int fd = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (fd < 0) return std::unexpected(platform::Errorf("inotify: {}", std::strerror(errno)));
  std::shared_ptr<LivePreview> live(new LivePreview(root, fd));
  // Fills dirs_ before the thread exists, so the map needs no lock. The thread's own reference
  // then keeps the object and fd_ alive while run works.
  live->watchTree("");
  std::thread([live] { live->run(); }).detach();
  return live;
}

LivePreview::LivePreview(std::string root, int fd) : root_(std::move(root)), fd_(fd) {}

LivePreview::~LivePreview() { ::close(fd_); }

void LivePreview::watchTree(const std::string& dir) {
  const std::string full = dir.empty() ? root_ : root_ + "/" + dir;
  // The watch goes in before the listing, so a subfolder made in between shows up in the listing,
  // as an event, or both. For a folder already watched the kernel returns the same number, so one
  // renamed within the tree gets its new path here.
  const int wd = inotify_add_watch(fd_, full.c_str(), kEvents | IN_ONLYDIR);
  if (wd < 0) return;
  dirs_[wd] = dir;
  DIR* d = opendir(full.c_str());
  if (d == nullptr) return;
  std::vector<std::string> subs;
  while (const dirent* e = readdir(d)) {
    const std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    if (e->d_type == DT_DIR) subs.emplace_back(name);
  }
  closedir(d);
  for (const std::string& sub : subs) watchTree(join(dir, sub));
}

void LivePreview::run() {
  alignas(inotify_event) char buf[16384];
  while (true) {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, 1000) < 0 && errno != EINTR) break;
    const ssize_t n = read(fd_, buf, sizeof buf);
    if (n <= 0) {
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      break;
    }
    std::set<std::string> changedHere;
    for (ssize_t at = 0; at < n;) {
      const auto* ev = reinterpret_cast<const inotify_event*>(buf + at);
      at += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
      // An overflow event carries wd -1 and would fail the lookup below, so it is handled first;
      // "*" stands for changes whose names were lost.
      if (ev->mask & IN_Q_OVERFLOW) {
        changedHere.insert("*");
        continue;
      }
      const auto dir = dirs_.find(ev->wd);
      if (dir == dirs_.end()) continue;
      if (ev->mask & IN_IGNORED) {
        dirs_.erase(dir);
        continue;
      }
      const std::string_view name = ev->len > 0 ? std::string_view(ev->name) : std::string_view{};
      const std::string rel = join(dir->second, name);
      const bool isDir = (ev->mask & IN_ISDIR) != 0;
      if (isDir && (ev->mask & (IN_CREATE | IN_MOVED_TO))) watchTree(rel);
      // A new file is a change once written; a new folder at once.
      if ((ev->mask & IN_CREATE) && !isDir) continue;
      if (!isDir && ignored(name)) continue;
      // "blog/a.md" and "blog/img/b.png" both give "blog", which the set reports once per read; a
      // name without a slash stays whole.
      changedHere.insert(rel.substr(0, rel.find('/')));
    }
    for (const std::string& top : changedHere) changed(top);
  }
}

void LivePreview::changed(const std::string& top) {
  platform::log::Debug("content changed", {{"path", top}});
  {
    std::lock_guard lock(mu_);
    ++changes_;
    // Count and entry move under one lock, so recent_ holds consecutive numbers ending at
    // changes_; the completeness test in serve relies on that.
    recent_.emplace_back(changes_, top);
    if (recent_.size() > kRemembered) recent_.pop_front();
  }
  cv_.notify_all();
}

void LivePreview::Stop() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  cv_.notify_all();
}

platform::http::Handler LivePreview::Handler() {
  return [this](platform::http::ResponseWriter& w, platform::http::Request& r) { serve(w, r); };
}

void LivePreview::serve(platform::http::ResponseWriter& w, platform::http::Request& r) {
  if (r.method != "GET" && r.method != "HEAD") {
    w.WriteHeader(405);
    return;
  }
  w.Headers().Set("Content-Type", "text/event-stream");
  w.Headers().Set("Cache-Control", "no-store");
  const std::string_view last = r.header.Get("Last-Event-ID");
  std::uint64_t seen = 0;
  const bool known = !last.empty() && std::from_chars(last.data(), last.data() + last.size(), seen).ec == std::errc{};
  std::string body = "retry: 100\n";
  std::unique_lock lock(mu_);
  if (known) {
    // In slices, so that the request's deadline is noticed without a wake-up.
    const auto until = std::chrono::steady_clock::now() + kWait;
    while (!stopping_ && changes_ <= seen && r.ctx.Err() == nullptr && std::chrono::steady_clock::now() < until) {
      cv_.wait_for(lock, std::chrono::seconds(1));
    }
  }
  // A request without a usable id gets only the current number, which the browser sends back as
  // Last-Event-ID when it reconnects.
  body += "id: " + std::to_string(changes_) + "\n";
  if (known && changes_ > seen) {
    // Everything since seen, if it is still remembered.
    const bool complete = !recent_.empty() && recent_.front().first <= seen + 1;
    std::set<std::string> tops;
    for (const auto& [count, top] : recent_) {
      if (count > seen) tops.insert(top);
    }
    // After 100 changes the list holds 37 to 100. A client at 36 gets exact names; one at 35
    // missed number 36, so it is told "*".
    if (!complete) tops = {"*"};
    body += "event: change\n";
    for (std::string top : tops) {
      for (char& c : top) {
        if (c == '\n' || c == '\r') c = ' ';
      }
      body += "data: " + top + "\n";
    }
  } else if (known) {
    body += ": nothing changed\n";
  }
  lock.unlock();
  body += "\n";
  w.Write(body);
}

}  // namespace davsite::server
