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

}  // namespace

platform::Result<bool> DirectGetInto(redisContext* c, std::string_view key, std::string& value,
                                     const ValueProgress* progress) {
  // Unread bytes in hiredis' buffer would belong to an earlier reply: not expected, since
  // every command waits for its reply, but then the usual path is the safe one.
  if (c->reader != nullptr && c->reader->pos < c->reader->len) {
    return std::unexpected(broken(c, "unexpected unread reply data"));
  }
  const char* argv[] = {"GET", key.data()};
  const size_t lens[] = {3, key.size()};
  if (redisAppendCommandArgv(c, 2, argv, lens) != REDIS_OK) {
    return std::unexpected(platform::Errorf("valkey: {}", c->errstr));
  }
  int done = 0;
  while (!done) {
    if (redisBufferWrite(c, &done) != REDIS_OK) return std::unexpected(platform::Errorf("valkey: {}", c->errstr));
  }

  // The header line: "$<len>\r\n", "$-1\r\n" or "-<error>\r\n".
  char head[4096];
  size_t have = 0;
  size_t line_end = std::string_view::npos;
  while (line_end == std::string_view::npos) {
    if (have == sizeof head) return std::unexpected(broken(c, "reply header too long"));
    const ssize_t got = receive(c, head + have, sizeof head - have);
    if (got < 0) return std::unexpected(platform::Errorf("valkey: {}", c->errstr));
    have += static_cast<size_t>(got);
    line_end = std::string_view(head, have).find("\r\n");
  }
  if (line_end == 0) {  // no type byte before the line end
    (void)broken(c, "unexpected reply");
    return std::unexpected(ErrUnexpectedReply);
  }
  const std::string_view line(head + 1, line_end - 1);
  const size_t after_line = line_end + 2;
  if (head[0] == '-') {
    if (have != after_line) return std::unexpected(broken(c, "bytes after an error reply"));
    return std::unexpected(platform::Errorf("valkey: {}", line));
  }
  long long length = 0;
  auto [ptr, ec] = std::from_chars(line.data(), line.data() + line.size(), length);
  if (head[0] != '$' || ec != std::errc() || ptr != line.data() + line.size() || length < -1) {
    (void)broken(c, "unexpected reply");
    return std::unexpected(ErrUnexpectedReply);
  }
  if (length == -1) {
    if (have != after_line) return std::unexpected(broken(c, "bytes after a nil reply"));
    return false;
  }

  // The value and its "\r\n", received straight into place. The buffer is not moved after
  // the first report to progress: resize_and_overwrite allocates it once, and the later
  // resize only shortens it.
  const size_t size = static_cast<size_t>(length);
  const size_t total = size + 2;
  value.resize_and_overwrite(total, [&](char* out, size_t) {
    const size_t early = std::min(have - after_line, total);
    std::memcpy(out, head + after_line, early);
    size_t filled = early;
    if (progress) (*progress)(out, std::min(filled, size), size);
    while (filled < total) {
      const ssize_t got = receive(c, out + filled, std::min(total - filled, kReceiveStep));
      if (got < 0) return filled;
      filled += static_cast<size_t>(got);
      if (progress) (*progress)(out, std::min(filled, size), size);
    }
    return filled;
  });
  if (c->err) return std::unexpected(platform::Errorf("valkey: {}", c->errstr));
  if (have - after_line > total) return std::unexpected(broken(c, "bytes after a reply"));
  if (value.compare(value.size() - 2, 2, "\r\n") != 0) return std::unexpected(broken(c, "malformed bulk reply"));
  value.resize(size);
  return true;
}

platform::Result<std::optional<std::string>> DirectGet(redisContext* c, std::string_view key) {
  std::string value;
  auto found = DirectGetInto(c, key, value, nullptr);
  if (!found) return std::unexpected(found.error());
  if (!*found) return std::optional<std::string>();
  return std::optional<std::string>(std::move(value));
}

}  // namespace davsite::valkey
