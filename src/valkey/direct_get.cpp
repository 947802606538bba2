#include "valkey/direct_get.h"

#include <hiredis/hiredis.h>
#include <sys/socket.h>

#include <cerrno>
#include <charconv>
#include <cstring>

#include <fmt/core.h>

#include "valkey/client.h"

namespace davsite::valkey {
namespace {

// Each receive of a value takes at most this much. Taking megabytes at once from a full
// socket is slower (the sender waits longer for room), and progress comes in steps this
// small, so that a reader of the prefix is never far behind.
constexpr size_t kReceiveStep = 128 << 10;

// Marks the connection broken so that the pool drops it, and returns the error.
platform::error broken(redisContext* c, const std::string& why) {
  c->err = REDIS_ERR_IO;
  std::snprintf(c->errstr, sizeof c->errstr, "%s", why.c_str());
  return platform::Errorf("valkey: {}", why);
}

platform::error connectionError(redisContext* c) { return platform::Errorf("valkey: {}", c->errstr); }

// Receives into buf[0, n); returns the count, or -1 with c marked broken.
ssize_t receive(redisContext* c, char* buf, size_t n) {
  while (true) {
    const ssize_t got = ::recv(c->fd, buf, n, 0);
    if (got > 0) return got;
    if (got < 0 && errno == EINTR) continue;
    (void)broken(c, got == 0 ? "server closed the connection" : (errno == EAGAIN || errno == EWOULDBLOCK)
                                                                      ? "timed out reading a reply"
                                                                      : std::strerror(errno));
    return -1;
  }
}

// Sends GET for every key in one write; returns the failure, if any.
platform::error sendGets(redisContext* c, std::span<const std::string_view> keys) {
  // Unread bytes in hiredis' buffer would belong to an earlier reply: not expected, since
  // every command waits for its reply, but then the usual path is the safe one.
  if (c->reader != nullptr && c->reader->pos < c->reader->len) return broken(c, "unexpected unread reply data");
  for (const std::string_view key : keys) {
    const char* argv[] = {"GET", key.data()};
    const size_t lens[] = {3, key.size()};
    if (redisAppendCommandArgv(c, 2, argv, lens) != REDIS_OK) return connectionError(c);
  }
  int done = 0;
  while (!done) {
    if (redisBufferWrite(c, &done) != REDIS_OK) return connectionError(c);
  }
  return nullptr;
}

// The answer of a GET whose value was received into value.
GetResult asGetResult(platform::Result<bool> found, std::string&& value) {
  if (!found) return std::unexpected(found.error());
  if (!*found) return std::optional<std::string>();
  return std::optional<std::string>(std::move(value));
}

// Reads consecutive bulk replies from one connection. Bytes that arrive beyond a reply's
// header are kept for the value and for the replies after it.
class ReplyReader {
 public:
  explicit ReplyReader(redisContext* c) : c_(c) {}

  // Reads one reply with its value received into value (see DirectGetInto).
  platform::Result<bool> nextInto(std::string& value, const ValueProgress* progress) {
    // The header line: "$<len>\r\n", "$-1\r\n" or "-<error>\r\n".
    size_t line_end;
    while ((line_end = std::string_view(buf_ + pos_, have_ - pos_).find("\r\n")) == std::string_view::npos) {
      if (pos_ > 0) {  // room for the rest of the line at the front
        std::memmove(buf_, buf_ + pos_, have_ - pos_);
        have_ -= pos_;
        pos_ = 0;
      }
      if (have_ == sizeof buf_) return std::unexpected(broken(c_, "reply header too long"));
      const ssize_t got = receive(c_, buf_ + have_, sizeof buf_ - have_);
      if (got < 0) return std::unexpected(connectionError(c_));
      have_ += static_cast<size_t>(got);
    }
    const char* const head = buf_ + pos_;
    pos_ += line_end + 2;
    if (line_end == 0) {  // no type byte before the line end
      (void)broken(c_, "unexpected reply");
      return std::unexpected(ErrUnexpectedReply);
    }
    const std::string_view line(head + 1, line_end - 1);
    if (head[0] == '-') return std::unexpected(platform::Errorf("valkey: {}", line));
    long long length = 0;
    auto [ptr, ec] = std::from_chars(line.data(), line.data() + line.size(), length);
    if (head[0] != '$' || ec != std::errc() || ptr != line.data() + line.size() || length < -1) {
      (void)broken(c_, "unexpected reply");
      return std::unexpected(ErrUnexpectedReply);
    }
    if (length == -1) return false;

    // The value and its "\r\n", received straight into place. The buffer is not moved after
    // the first report to progress: resize_and_overwrite allocates it once, and the later
    // resize only shortens it.
    const size_t size = static_cast<size_t>(length);
    const size_t total = size + 2;
    value.resize_and_overwrite(total, [&](char* out, size_t) {
      const size_t early = std::min(have_ - pos_, total);
      std::memcpy(out, buf_ + pos_, early);
      pos_ += early;
      size_t filled = early;
      if (progress) (*progress)(out, std::min(filled, size), size);
      while (filled < total) {
        const ssize_t got = receive(c_, out + filled, std::min(total - filled, kReceiveStep));
        if (got < 0) return filled;
        filled += static_cast<size_t>(got);
        if (progress) (*progress)(out, std::min(filled, size), size);
      }
      return filled;
    });
    if (c_->err) return std::unexpected(connectionError(c_));
    if (value.compare(value.size() - 2, 2, "\r\n") != 0) return std::unexpected(broken(c_, "malformed bulk reply"));
    value.resize(size);
    return true;
  }

  GetResult next() {
    std::string value;
    auto found = nextInto(value, nullptr);
    return asGetResult(std::move(found), std::move(value));
  }

  // True when no byte beyond the replies read so far has arrived.
  bool drained() const { return pos_ == have_; }

 private:
  redisContext* c_;
  char buf_[4096];
  size_t have_ = 0;
  size_t pos_ = 0;
};

}  // namespace

GetResult DirectGet(redisContext* c, std::string_view key) {
  std::string value;
  auto found = DirectGetInto(c, key, value, nullptr);
  return asGetResult(std::move(found), std::move(value));
}

std::vector<GetResult> DirectGets(redisContext* c, std::span<const std::string_view> keys) {
  std::vector<GetResult> results;
  results.reserve(keys.size());
  auto failAll = [&](const platform::error& err) {
    while (results.size() < keys.size()) results.emplace_back(std::unexpected(err));
    return std::move(results);
  };
  if (auto err = sendGets(c, keys)) return failAll(err);
  ReplyReader reader(c);
  while (results.size() < keys.size()) {
    results.push_back(reader.next());
    if (c->err) return failAll(connectionError(c));
  }
  // Bytes beyond the last reply answer nothing that was asked.
  if (!reader.drained()) {
    results.clear();
    return failAll(broken(c, "bytes after a reply"));
  }
  return results;
}

platform::Result<bool> DirectGetInto(redisContext* c, std::string_view key, std::string& value,
                                     const ValueProgress* progress) {
  if (auto err = sendGets(c, std::span<const std::string_view>(&key, 1))) return std::unexpected(err);
  ReplyReader reader(c);
  auto found = reader.nextInto(value, progress);
  if (!c->err && !reader.drained()) return std::unexpected(broken(c, "bytes after a reply"));
  return found;
}

}  // namespace davsite::valkey
