// Conn: one connection to a Valkey server, and the socket work every command does on it.
//
// Commands go out in vectored sends straight from the caller's keys and values (a large
// value is never copied into a command buffer); replies come in through plain receives.
// The GET path parses its bulk replies itself (direct_get.*), every other reply goes
// through hiredis' reply parser.
//
// Bounds. Before a command the caller sets its Bounds. Every send and receive then waits
// at most the command timeout, and never past the caller's deadline. The command timeout
// applies to each wait that makes no progress: a multi-megabyte value that keeps moving is
// not cut by it, while a server that stops answering costs one timeout. The deadline ends
// any command. An expired wait, a closed connection or bytes that do not parse mark the
// connection broken (what the server will still send is unknown) and record why, so that
// the pool drops it and can tell a stalled server from a caller out of time.
//
// Turns. Values of kLargeValue bytes or more move in turns: at most a few at once per
// client (Turns), the others wait for a turn, bounded like any wait of the caller. A Valkey
// server serves its connections one after another; with dozens of multi-megabyte values
// moving at once, each connection waits for the others long enough for its own socket wait
// to look like a stall. Taking turns keeps each transfer moving and the waiting outside the
// socket.
//
// Thread-safety: a Conn is used by one thread at a time (the pool hands it out); Turns is
// safe for concurrent use.
#pragma once
#ifndef DAVSITE_INTERNAL_DAVSITE_VALKEY
#error "internal to davsite_valkey: include it from the module's own sources only"
#endif

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>

#include "platform/errors.h"

struct redisReader;
struct redisReply;

namespace davsite::valkey {

using Clock = std::chrono::steady_clock;

// Values at least this large move in turns.
inline constexpr std::size_t kLargeValue = 1 << 20;

// Returns true when fd is a TCP socket connected to itself: its local address and port are
// the remote ones. That happens when a client dials a port of the ephemeral range on which
// nothing listens and the kernel picks that very port as the local end.
bool IsSelfConnected(int fd);

// At most a fixed number of holders at once.
class Turns {
 public:
  explicit Turns(std::size_t at_once) : free_(at_once) {}
  // Waits for a turn until `until`; returns false when it passed first.
  bool Enter(Clock::time_point until);
  void Leave();

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::size_t free_;  // guarded by mu_
};

// Holds a turn for its scope.
class Turn {
 public:
  Turn() = default;
  explicit Turn(Turns* turns) : turns_(turns) {}
  ~Turn() {
    if (turns_) turns_->Leave();
  }
  Turn(Turn&& o) noexcept : turns_(o.turns_) { o.turns_ = nullptr; }
  Turn& operator=(Turn&& o) noexcept {
    std::swap(turns_, o.turns_);
    return *this;
  }

 private:
  Turns* turns_ = nullptr;
};

// The limits of one command.
struct Bounds {
  // No wait goes past this (the earlier of the context's and the thread's deadline).
  Clock::time_point until = Clock::time_point::max();
  // Each wait that makes no progress takes at most this.
  std::chrono::milliseconds step{1000};
  // A wait for a turn or a connection ends here (until, or a fixed time when there is none).
  Clock::time_point wait_until = Clock::time_point::max();
};

// Why a connection broke.
enum class Breakage {
  kNone,
  kStall,     // a wait of the full command timeout passed with nothing moving
  kDeadline,  // the caller ran out of time
  kOther,     // closed, refused, reset, or bytes that do not parse
};

struct ReplyDeleter {
  void operator()(redisReply* r) const;
};
using Reply = std::unique_ptr<redisReply, ReplyDeleter>;

class Conn {
 public:
  // Opens a TCP connection to host:port within timeout. A connection to itself is closed
  // and reported as a failure. When bind_port is not 0 the local end is bound to it first
  // (so that a test can provoke a connection to itself).
  static platform::Result<std::unique_ptr<Conn>> Open(const std::string& host, int port,
                                                      std::chrono::milliseconds timeout, int bind_port = 0);
  ~Conn();
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;

  // Sets the limits of the command about to run and the turns that large values take.
  void Begin(const Bounds& bounds, Turns* turns) {
    bounds_ = bounds;
    turns_ = turns;
  }
  // Waits for a turn to move a large value, within the command's bounds. A failed wait
  // marks the connection broken (a reply may be on its way) and returns the error.
  platform::Result<Turn> TakeTurn();

  // Sends the commands, each a list of arguments, in as few sends as it takes.
  platform::Status Send(std::span<const std::span<const std::string_view>> commands);
  // Sends one command.
  platform::Status Send(std::span<const std::string_view> args) {
    return Send(std::span<const std::span<const std::string_view>>(&args, 1));
  }
  // Receives up to n bytes into buf; returns the count (> 0), or -1 with the connection
  // marked broken.
  long Receive(char* buf, std::size_t n);
  // Reads one whole reply. A server error reply is returned as an error and leaves the
  // connection usable; bytes after the reply break it.
  platform::Result<Reply> ReadReply();
  // Sends one command and reads its reply, as Send then ReadReply do.
  platform::Result<Reply> Call(std::span<const std::string_view> args) {
    if (auto sent = Send(args); !sent) return platform::Fail(sent.error());
    return ReadReply();
  }

  // Marks the connection broken for why and returns the error "valkey: <why>".
  platform::error Fail(std::string_view why, Breakage kind = Breakage::kOther);
  bool Broken() const { return breakage_ != Breakage::kNone; }
  Breakage breakage() const { return breakage_; }
  // Returns true when the idle connection can no longer carry a command: the server closed
  // it (a restart, say) or sent something unasked. REQUIRES: no command under way.
  bool ClosedWhileIdle() const;
  // The error that broke the connection.
  platform::error Error() const;

  int fd() const { return fd_; }

  // The tracking generation under which the server reports changes to the keys this
  // connection reads (client.h, Options::tracking); 0 while it reports none.
  std::uint64_t Tracking() const { return tracking_; }
  void SetTracking(std::uint64_t generation) { tracking_ = generation; }

 private:
  explicit Conn(int fd) : fd_(fd) {}
  // Returns how long the next wait may take, with the socket's timeout for `option` set to
  // it; 0 with the connection marked broken when the deadline has passed.
  std::chrono::milliseconds nextWait(int option);
  // Marks the connection broken after a wait of `waited` found nothing.
  platform::error timedOut(std::chrono::milliseconds waited, std::string_view what);

  int fd_;
  Bounds bounds_;
  Turns* turns_ = nullptr;
  std::chrono::milliseconds rcv_timeout_{0};  // the socket's SO_RCVTIMEO (0: none)
  std::chrono::milliseconds snd_timeout_{0};  // the socket's SO_SNDTIMEO
  redisReader* reader_ = nullptr;             // made on first use
  Breakage breakage_ = Breakage::kNone;
  std::string why_;
  std::uint64_t tracking_ = 0;
};

}  // namespace davsite::valkey
