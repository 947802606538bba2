#include "valkey/direct_get.h"

#include <array>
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

// Sends GET for every key in one write; returns the failure, if any.
platform::error sendGets(Conn& c, std::span<const std::string_view> keys) {
  std::vector<std::array<std::string_view, 2>> args;
  args.reserve(keys.size());
  for (const std::string_view key : keys) args.push_back({"GET", key});
  std::vector<std::span<const std::string_view>> commands(args.begin(), args.end());
  return c.Send(commands);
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
  explicit ReplyReader(Conn& c) : c_(c) {}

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
      if (have_ == sizeof buf_) return std::unexpected(c_.Fail("reply header too long"));
      const long got = c_.Receive(buf_ + have_, sizeof buf_ - have_);
      if (got < 0) return std::unexpected(c_.Error());
      have_ += static_cast<size_t>(got);
    }
    const char* const head = buf_ + pos_;
    pos_ += line_end + 2;
    if (line_end == 0) {  // no type byte before the line end
      (void)c_.Fail("unexpected reply");
      return std::unexpected(ErrUnexpectedReply);
    }
    const std::string_view line(head + 1, line_end - 1);
    if (head[0] == '-') return std::unexpected(platform::Errorf("valkey: {}", line));
    long long length = 0;
    auto [ptr, ec] = std::from_chars(line.data(), line.data() + line.size(), length);
    if (head[0] != '$' || ec != std::errc() || ptr != line.data() + line.size() || length < -1) {
      (void)c_.Fail("unexpected reply");
      return std::unexpected(ErrUnexpectedReply);
    }
    if (length == -1) return false;
    const size_t size = static_cast<size_t>(length);
    Turn turn;
    if (size >= kLargeValue) {
      auto taken = c_.TakeTurn();
      if (!taken) return std::unexpected(taken.error());
      turn = std::move(*taken);
    }

    // The value and its "\r\n", received straight into place. The buffer is not moved after
    // the first report to progress: resize_and_overwrite allocates it once, and the later
    // resize only shortens it.
    const size_t total = size + 2;
    value.resize_and_overwrite(total, [&](char* out, size_t) {
      const size_t early = std::min(have_ - pos_, total);
      std::memcpy(out, buf_ + pos_, early);
      pos_ += early;
      size_t filled = early;
      if (progress) (*progress)(out, std::min(filled, size), size);
      while (filled < total) {
        const long got = c_.Receive(out + filled, std::min(total - filled, kReceiveStep));
        if (got < 0) return filled;
        filled += static_cast<size_t>(got);
        if (progress) (*progress)(out, std::min(filled, size), size);
      }
      return filled;
    });
    if (c_.Broken()) return std::unexpected(c_.Error());
    if (value.compare(value.size() - 2, 2, "\r\n") != 0) return std::unexpected(c_.Fail("malformed bulk reply"));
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
  Conn& c_;
  char buf_[4096];
  size_t have_ = 0;
  size_t pos_ = 0;
};

}  // namespace

GetResult DirectGet(Conn& c, std::string_view key) {
  std::string value;
  auto found = DirectGetInto(c, key, value, nullptr);
  return asGetResult(std::move(found), std::move(value));
}

std::vector<GetResult> DirectGets(Conn& c, std::span<const std::string_view> keys) {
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
    if (c.Broken()) return failAll(c.Error());
  }
  // Bytes beyond the last reply answer nothing that was asked.
  if (!reader.drained()) {
    results.clear();
    return failAll(c.Fail("bytes after a reply"));
  }
  return results;
}

platform::Result<bool> DirectGetInto(Conn& c, std::string_view key, std::string& value, const ValueProgress* progress) {
  if (auto err = sendGets(c, std::span<const std::string_view>(&key, 1))) return std::unexpected(err);
  ReplyReader reader(c);
  auto found = reader.nextInto(value, progress);
  if (!c.Broken() && !reader.drained()) return std::unexpected(c.Fail("bytes after a reply"));
  return found;
}

}  // namespace davsite::valkey
