/*
 * One background thread loops through dialling, subscribing and listening, and the other methods
 * talk to it through fields under one mutex, a condition variable and an eventfd. The condition
 * variable ends waits for a state change or a backoff; the eventfd ends the poll on the socket,
 * which a condition variable cannot reach. Each gain or loss of the connection is published first
 * and told to the listener after, with the mutex released.
 */
#include "internal/invalidations.h"

#include <hiredis/hiredis.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "internal/backoff.h"
#include "platform/log.h"

namespace davsite::valkey {
namespace {

namespace log = platform::log;

constexpr std::string_view kChannel = "__redis__:invalidate";

std::string_view text(const redisReply* r) { return std::string_view(r->str, r->len); }

}  // namespace

// The heartbeat is raised to at least 1 ms because it becomes the poll timeout: 0 would make the
// loop spin, and a negative one would wait without end.
Invalidations::Invalidations(std::function<platform::Result<std::unique_ptr<Conn>>()> dial,
                             std::chrono::milliseconds heartbeat, std::string key_prefix)
    : dial_(std::move(dial)),
      heartbeat_(std::max(heartbeat, std::chrono::milliseconds(1))),
      key_prefix_(std::move(key_prefix)) {
  wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  // Started last, since the thread polls the eventfd.
  thread_ = std::thread([this] { run(); });
}

Invalidations::~Invalidations() {
  {
    std::lock_guard lock(mu_);
    // Set before the eventfd is written, so that run() finds stop_ true once listen() returns
    // because of that write.
    stop_ = true;
  }
  changed_.notify_all();
  const std::uint64_t one = 1;
  // Nothing reads the counter back, so the eventfd stays readable: a stop that comes while the
  // thread is still dialling ends the first poll of the listen() that follows.
  if (wake_fd_ >= 0) (void)!::write(wake_fd_, &one, sizeof one);
  thread_.join();
  if (wake_fd_ >= 0) ::close(wake_fd_);
}

Invalidations::State Invalidations::Current() const {
  std::lock_guard lock(mu_);
  return state_;
}

bool Invalidations::WaitUp(Clock::time_point until) const {
  std::unique_lock lock(mu_);
  // The wait also ends on stop, hence the second look at the generation.
  return changed_.wait_until(lock, until, [&] { return state_.generation != 0 || stop_; }) && state_.generation != 0;
}

void Invalidations::SetListener(std::weak_ptr<InvalidationListener> listener) {
  std::lock_guard lock(mu_);
  target_ = std::move(listener);
}

std::shared_ptr<InvalidationListener> Invalidations::listener() const {
  std::lock_guard lock(mu_);
  // The shared_ptr keeps the listener alive through the caller's call on it, even if its owner
  // lets go meanwhile.
  return target_.lock();
}

// The lock ends before the listener is fetched, because listener() takes the same non-recursive
// mutex, and a listener may call Current() from its callback.
void Invalidations::setState(State s) {
  {
    std::lock_guard lock(mu_);
    state_ = s;
  }
  changed_.notify_all();
  // After the change is visible: a read that starts now sees the new generation.
  if (auto l = listener()) l->InvalidatedAll();
}

bool Invalidations::pause(std::chrono::milliseconds d) {
  std::unique_lock lock(mu_);
  return !changed_.wait_for(lock, d, [&] { return stop_; });
}

platform::Result<std::pair<std::unique_ptr<Conn>, std::int64_t>> Invalidations::connect() {
  auto c = dial_();
  if (!c) return std::unexpected(c.error());
  Conn& conn = **c;
  const std::string_view id[] = {"CLIENT", "ID"};
  auto reply = conn.Call(id);
  if (!reply) return std::unexpected(reply.error());
  if ((*reply)->type != REDIS_REPLY_INTEGER)
    return std::unexpected(platform::New("valkey: CLIENT ID: unexpected reply"));
  // Copied out now: assigning the next reply frees this one.
  const std::int64_t client_id = (*reply)->integer;
  // No read is tracked towards this new id yet, so nothing can follow the confirmation.
  const std::string_view subscribe[] = {"SUBSCRIBE", kChannel};
  reply = conn.Call(subscribe);
  if (!reply) return std::unexpected(reply.error());
  const redisReply* r = reply->get();
  if (r->type != REDIS_REPLY_ARRAY || r->elements < 1 || r->element[0]->type != REDIS_REPLY_STRING ||
      text(r->element[0]) != "subscribe") {
    return std::unexpected(platform::New("valkey: SUBSCRIBE: unexpected reply"));
  }
  return std::pair{std::move(*c), client_id};
}

void Invalidations::listen(Conn& conn) {
  // A new parser for each connection, so that half a message from a lost one is not joined to the
  // bytes of the next.
  std::unique_ptr<redisReader, decltype(&redisReaderFree)> reader(redisReaderCreate(), &redisReaderFree);
  if (!reader) return;
  bool probing = false;  // a PING is out and unanswered
  while (true) {
    pollfd fds[2] = {{conn.fd(), POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    const int ready = ::poll(fds, 2, static_cast<int>(heartbeat_.count()));
    if (ready < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents != 0) return;  // stop
    // With a heartbeat of 1000 ms, a silent server gets a PING after 1000 ms and is given up after
    // 2000 ms.
    if (ready == 0) {
      if (probing) {
        log::Error("invalidation connection lost", {{"err", "no answer to PING"}});
        return;
      }
      const std::string_view ping[] = {"PING"};
      if (auto sent = conn.Send(ping); !sent) {
        log::Error("invalidation connection lost", {{"err", sent.error()}});
        return;
      }
      probing = true;
      continue;
    }
    char buf[16 << 10];
    // Does not block even if poll reported data that is gone, since a blocked receive could not be
    // woken through the eventfd.
    const ssize_t got = ::recv(conn.fd(), buf, sizeof buf, MSG_DONTWAIT);
    if (got < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (got <= 0) {
      log::Error("invalidation connection lost",
                 {{"err", got == 0 ? "server closed the connection" : "receive failed"}});
      return;
    }
    if (redisReaderFeed(reader.get(), buf, static_cast<std::size_t>(got)) != REDIS_OK) return;
    // One receive may hold several replies or only part of one; the parser keeps an incomplete
    // tail until more bytes are fed.
    while (true) {
      void* out = nullptr;
      if (redisReaderGetReply(reader.get(), &out) != REDIS_OK) {
        log::Error("invalidation connection lost", {{"err", "unexpected bytes"}});
        return;
      }
      if (out == nullptr) break;
      Reply reply(static_cast<redisReply*>(out));
      const redisReply* r = reply.get();
      probing = false;  // the server answers
      // A PING on a subscribed RESP2 connection is answered with a two-element array, so it does
      // not pass for a message.
      if (r->type != REDIS_REPLY_ARRAY || r->elements != 3 || r->element[0]->type != REDIS_REPLY_STRING ||
          text(r->element[0]) != "message") {
        continue;  // the PING answer, or anything else
      }
      const redisReply* keys = r->element[2];
      auto l = listener();
      if (!l) continue;
      const auto report = [&](std::string_view key) {
        // With prefix "a:", key "a:x" is reported as "x" and "b:x" is skipped; an empty prefix
        // lets every key through whole.
        if (key.starts_with(key_prefix_)) l->Invalidated(key.substr(key_prefix_.size()));
      };
      if (keys->type == REDIS_REPLY_ARRAY) {
        for (std::size_t i = 0; i < keys->elements; ++i) {
          if (keys->element[i]->type == REDIS_REPLY_STRING) report(text(keys->element[i]));
        }
      } else if (keys->type == REDIS_REPLY_STRING) {
        report(text(keys));
      } else {
        l->InvalidatedAll();  // null: the database was flushed
      }
    }
  }
}

void Invalidations::run() {
  int failures = 0;
  while (true) {
    {
      std::lock_guard lock(mu_);
      if (stop_) return;
    }
    auto c = connect();
    if (!c) {
      ++failures;
      // Logged once per outage; later failures only lengthen the pause, from 5-10 ms after the
      // first to 500-1000 ms from the eighth on.
      if (failures == 1) log::Error("invalidation connection failed", {{"err", c.error()}});
      if (!pause(Backoff(failures))) return;
      continue;
    }
    failures = 0;
    std::uint64_t generation;
    {
      std::lock_guard lock(mu_);
      // Counted only after a successful subscribe, so failed dials use up no numbers.
      generation = ++next_generation_;
    }
    setState({generation, c->second});
    // Every generation before this one ended in a loss (a stop ends the thread).
    if (generation > 1) log::Info("invalidation connection back", {{"client_id", c->second}});
    listen(*c->first);
    {
      std::lock_guard lock(mu_);
      // A stop leaves without publishing a loss, so the listener is not called for it.
      if (stop_) return;
    }
    // The next dial follows at once, as failures is 0 here.
    setState({});
  }
}

}  // namespace davsite::valkey
