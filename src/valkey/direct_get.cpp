#include "internal/direct_get.h"

#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <utility>

#include <fmt/core.h>

#include "valkey/client.h"

namespace davsite::valkey {
namespace {

// Each receive of a value takes at most this much. Taking megabytes at once from a full
// socket is slower (the sender waits longer for room), and progress comes in steps this
// small, so that a reader of the prefix is never far behind.
constexpr size_t kReceiveStep = 128 << 10;

// Sends GET for every key in one write, each wrapped as a tracked read when tracked; returns
// the failure, if any.
platform::Status sendGets(Conn& c, std::span<const std::string_view> keys, bool tracked) {
  std::vector<std::array<std::string_view, 3>> args;
  args.reserve(keys.size() * (tracked ? 3 : 1));
  std::vector<std::span<const std::string_view>> commands;
  commands.reserve(args.capacity());
  for (const std::string_view key : keys) {
    if (tracked) args.push_back({"CLIENT", "CACHING", "yes"});
    args.push_back({"GET", key, {}});
    if (tracked) args.push_back({"PTTL", key, {}});
  }
  for (const auto& a : args) commands.emplace_back(a.data(), a[2].data() == nullptr ? 2 : 3);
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
    auto header = line();
    if (!header) return std::unexpected(header.error());
    const auto [type, text] = *header;
    long long length = 0;
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), length);
    if (type != '$' || ec != std::errc() || ptr != text.data() + text.size() || length < -1) {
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

  // Reads an integer reply (":<n>").
  platform::Result<std::int64_t> nextInteger() {
    auto header = line();
    if (!header) return std::unexpected(header.error());
    const auto [type, text] = *header;
    std::int64_t n = 0;
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    if (type != ':' || ec != std::errc() || ptr != text.data() + text.size()) {
      (void)c_.Fail("unexpected reply");
      return std::unexpected(ErrUnexpectedReply);
    }
    return n;
  }

  // Reads a status reply ("+OK"); a server error is returned as an error.
  platform::Status nextStatus() {
    auto header = line();
    if (!header) return platform::Fail(header.error());
    if (header->first != '+') {
      (void)c_.Fail("unexpected reply");
      return platform::Fail(ErrUnexpectedReply);
    }
    return platform::Ok();
  }

  GetResult next() {
    std::string value;
    auto found = nextInto(value, nullptr);
    return asGetResult(std::move(found), std::move(value));
  }

  // True when no byte beyond the replies read so far has arrived.
  bool drained() const { return pos_ == have_; }

 private:
  // Reads the first line of the next reply: its type byte and the rest of the line, which
  // stays valid until the next receive. A server error reply ("-<message>") is returned as
  // the error "valkey: <message>", with the connection left usable.
  platform::Result<std::pair<char, std::string_view>> line() {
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
    const std::string_view text(head + 1, line_end - 1);
    if (head[0] == '-') return std::unexpected(platform::Errorf("valkey: {}", text));
    return std::pair<char, std::string_view>(head[0], text);
  }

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

std::vector<GetResult> DirectGets(Conn& c, std::span<const std::string_view> keys, std::span<std::int64_t> pttl_ms) {
  const bool tracked = !pttl_ms.empty();
  std::vector<GetResult> results;
  results.reserve(keys.size());
  auto failAll = [&](const platform::error& err) {
    while (results.size() < keys.size()) results.emplace_back(std::unexpected(err));
    return std::move(results);
  };
  if (auto sent = sendGets(c, keys, tracked); !sent) return failAll(sent.error());
  ReplyReader reader(c);
  while (results.size() < keys.size()) {
    // A refused CLIENT CACHING leaves the read untracked: its PTTL slot says "no key", so
    // that the value is not kept.
    const bool refused = tracked && !reader.nextStatus().has_value();
    if (c.Broken()) return failAll(c.Error());
    results.push_back(reader.next());
    if (c.Broken()) return failAll(c.Error());
    if (tracked) {
      // The PTTL answer that follows the value; -2 when it failed.
      const auto n = reader.nextInteger();
      pttl_ms[results.size() - 1] = n && !refused ? *n : -2;
      if (c.Broken()) return failAll(c.Error());
    }
  }
  // Bytes beyond the last reply answer nothing that was asked.
  if (!reader.drained()) {
    results.clear();
    return failAll(c.Fail("bytes after a reply"));
  }
  return results;
}

platform::Result<bool> DirectGetInto(Conn& c, std::string_view key, std::string& value, const ValueProgress* progress,
                                     std::int64_t* pttl_ms) {
  if (auto sent = sendGets(c, std::span<const std::string_view>(&key, 1), pttl_ms != nullptr); !sent) {
    return platform::Fail(sent.error());
  }
  ReplyReader reader(c);
  const bool refused = pttl_ms != nullptr && !reader.nextStatus().has_value();
  if (c.Broken()) return std::unexpected(c.Error());
  auto found = reader.nextInto(value, progress);
  if (pttl_ms && !c.Broken()) {
    const auto n = reader.nextInteger();
    *pttl_ms = n && !refused ? *n : -2;
  }
  if (c.Broken()) return std::unexpected(c.Error());
  if (!reader.drained()) return std::unexpected(c.Fail("bytes after a reply"));
  return found;
}

}  // namespace davsite::valkey
