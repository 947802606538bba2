/*
 * Opens TCP connections to a server, sends RESP commands over them and parses the replies with
 * hiredis's reader, all under time limits. Open yields a connected blocking socket; Send then
 * writes a batch of commands, and ReadReply pulls bytes through Receive until one reply is
 * complete. Before each send or receive, nextWait turns the caller's bounds into a socket timeout.
 * The first failure recorded by Fail marks the connection broken, after which Send, Receive and
 * ReadReply refuse to run. Turns is a counter shared between threads under a mutex, whereas a Conn
 * changes its state without a lock and so must be used by one thread at a time.
 */
#include "internal/conn.h"

#include <fcntl.h>
#include <hiredis/hiredis.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include <fmt/core.h>

#include "platform/context.h"

namespace davsite::valkey {
namespace {

using std::chrono::milliseconds;

// Splits into whole seconds and the rest in microseconds: 1500 ms gives 1 s and 500000 us. As a
// socket timeout a zero timeval means wait forever, so 0 must not be passed here for that use.
timeval toTimeval(milliseconds d) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(d.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((d.count() % 1000) * 1000);
  return tv;
}

// Milliseconds from now to t, rounded up; 0 once it passed.
milliseconds until(Clock::time_point t) {
  // No deadline stays the largest value, so taking the minimum with another bound picks the other
  // one.
  if (t == Clock::time_point::max()) return milliseconds::max();
  const auto now = Clock::now();
  if (now >= t) return milliseconds(0);
  // Rounding up keeps 0 reserved for a deadline that passed: 0.4 ms left gives 1.
  return std::chrono::ceil<milliseconds>(t - now);
}

// Ports and addresses are both in network byte order, which is enough for an equality test.
// Families other than IPv4 and IPv6 never compare equal.
bool sameEndpoint(const sockaddr_storage& a, const sockaddr_storage& b) {
  if (a.ss_family != b.ss_family) return false;
  if (a.ss_family == AF_INET) {
    const auto& x = reinterpret_cast<const sockaddr_in&>(a);
    const auto& y = reinterpret_cast<const sockaddr_in&>(b);
    return x.sin_port == y.sin_port && x.sin_addr.s_addr == y.sin_addr.s_addr;
  }
  if (a.ss_family == AF_INET6) {
    const auto& x = reinterpret_cast<const sockaddr_in6&>(a);
    const auto& y = reinterpret_cast<const sockaddr_in6&>(b);
    return x.sin6_port == y.sin6_port && std::memcmp(&x.sin6_addr, &y.sin6_addr, sizeof x.sin6_addr) == 0;
  }
  return false;
}

// Connects fd to addr within timeout; returns 0 or the errno of the failure.
int connectWithin(int fd, const addrinfo& ai, milliseconds timeout) {
  if (::connect(fd, ai.ai_addr, ai.ai_addrlen) == 0) return 0;
  // On a non-blocking socket EINPROGRESS means the handshake has started; anything else is a final
  // failure.
  if (errno != EINPROGRESS) return errno;
  pollfd p{fd, POLLOUT, 0};
  const auto deadline = Clock::now() + timeout;
  while (true) {
    // The remaining time is worked out anew on each pass, so signals that interrupt poll don't
    // extend the timeout.
    const int ready = ::poll(&p, 1, static_cast<int>(std::max<milliseconds::rep>(until(deadline).count(), 0)));
    if (ready > 0) break;
    if (ready == 0) return ETIMEDOUT;
    if (errno != EINTR) return errno;
  }
  // Writability only says that the attempt ended. SO_ERROR tells how: 0 for connected, otherwise
  // the errno of the failure.
  int err = 0;
  socklen_t len = sizeof err;
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return errno;
  return err;
}

// Binds fd to port on the wildcard address of its family.
bool bindPort(int fd, int family, int port) {
  // Zeroed storage leaves the address part as the wildcard, so only family and port need setting.
  sockaddr_storage a{};
  socklen_t len = 0;
  if (family == AF_INET) {
    auto& in = reinterpret_cast<sockaddr_in&>(a);
    in.sin_family = AF_INET;
    in.sin_port = htons(static_cast<uint16_t>(port));
    len = sizeof in;
  } else {
    auto& in6 = reinterpret_cast<sockaddr_in6&>(a);
    in6.sin6_family = AF_INET6;
    in6.sin6_port = htons(static_cast<uint16_t>(port));
    len = sizeof in6;
  }
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  return ::bind(fd, reinterpret_cast<sockaddr*>(&a), len) == 0;
}

// A run of bytes to send: a range of the framing buffer, or a large argument in place.
struct Piece {
  bool framed;        // the bytes are frames[offset, offset + size)
  const char* bytes;  // else these
  std::size_t offset, size;
};

constexpr std::size_t kCopyBelow = 16 << 10;  // smaller arguments are copied into the frames

// Appends the RESP framing of the commands to frames and lists the pieces to send: runs of
// frames and, for large arguments, the caller's bytes themselves.
void frame(std::span<const std::span<const std::string_view>> commands, std::string& frames,
           std::vector<Piece>& pieces) {
  std::size_t run = 0;  // start of the frames not yet listed
  auto closeRun = [&] {
    // Framed pieces are kept as offsets, not pointers, because frames may reallocate while it
    // grows. An empty run is not listed, so no piece has size 0.
    if (frames.size() > run) pieces.push_back({true, nullptr, run, frames.size() - run});
    run = frames.size();
  };
  for (const auto& args : commands) {
    frames += fmt::format("*{}\r\n", args.size());
    for (const std::string_view a : args) {
      frames += fmt::format("${}\r\n", a.size());
      if (a.size() < kCopyBelow) {
        frames.append(a);
      } else {
        // The run is closed first to keep the bytes in wire order. A SET with a 20000-byte value
        // and no options gives three pieces: the frames up to "$20000\r\n", the value in place,
        // and the final "\r\n".
        closeRun();
        pieces.push_back({false, a.data(), 0, a.size()});
      }
      frames += "\r\n";
    }
  }
  closeRun();
}

}  // namespace

void ReplyDeleter::operator()(redisReply* r) const { freeReplyObject(r); }

// TCP can connect a socket to itself when a local port is dialled that nobody listens on and the
// kernel picks that same port as the source. Both ends then have the same address and port. A
// failed lookup of either end counts as not self-connected.
bool IsSelfConnected(int fd) {
  sockaddr_storage local{}, peer{};
  socklen_t llen = sizeof local, plen = sizeof peer;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &llen) != 0) return false;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &plen) != 0) return false;
  return sameEndpoint(local, peer);
}

// The predicate is tested before waiting, so a free turn is taken even when the time has already
// passed. Each true result must be matched by one Leave, or that turn is lost to the others.
bool Turns::Enter(Clock::time_point until) {
  std::unique_lock lock(mu_);
  if (!cv_.wait_until(lock, until, [&] { return free_ > 0; })) return false;
  --free_;
  return true;
}

void Turns::Leave() {
  {
    std::lock_guard lock(mu_);
    ++free_;
  }
  // One turn came free, so one waiter is enough; notifying after the unlock lets it take the mutex
  // at once.
  cv_.notify_one();
}

platform::Result<std::unique_ptr<Conn>> Conn::Open(const std::string& host, int port, milliseconds timeout,
                                                   int bind_port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  if (const int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found); rc != 0) {
    return std::unexpected(platform::Errorf("valkey: dial {}:{}: {}", host, port, ::gai_strerror(rc)));
  }
  std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> list(found, &::freeaddrinfo);
  // All addresses share this deadline: with 500 ms, if the first is refused after 200 ms, the next
  // has 300 ms left.
  const auto deadline = Clock::now() + timeout;
  std::string why = "no address";
  for (const addrinfo* ai = found; ai != nullptr; ai = ai->ai_next) {
    const int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai->ai_protocol);
    if (fd < 0) {
      why = std::strerror(errno);
      continue;
    }
    // The Conn owns fd from here on, so every later continue or break closes the socket.
    std::unique_ptr<Conn> conn(new Conn(fd));
    if (bind_port != 0 && !bindPort(fd, ai->ai_family, bind_port)) {
      why = std::strerror(errno);
      continue;
    }
    const milliseconds left = until(deadline);
    if (left.count() == 0) {
      why = std::strerror(ETIMEDOUT);
      break;
    }
    if (const int err = connectWithin(fd, *ai, left); err != 0) {
      why = std::strerror(err);
      continue;
    }
    if (IsSelfConnected(fd)) {
      why = "connected to itself";
      continue;
    }
    // Non-blocking mode served only the bounded connect. SO_RCVTIMEO and SO_SNDTIMEO, on which
    // nextWait relies, take effect only on blocking calls.
    const int flags = ::fcntl(fd, F_GETFL);
    const int on = 1;
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0 ||
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) != 0 ||
        ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) != 0) {
      why = std::strerror(errno);
      continue;
    }
    return conn;
  }
  // When several addresses failed, only the last reason is reported.
  return std::unexpected(platform::Errorf("valkey: dial {}:{}: {}", host, port, why));
}

Conn::~Conn() {
  if (reader_) redisReaderFree(reader_);
  ::close(fd_);
}

// Keeps the first cause: later calls change nothing and return the error of the original failure.
platform::error Conn::Fail(std::string_view why, Breakage kind) {
  if (breakage_ == Breakage::kNone) {
    breakage_ = kind;
    why_ = why;
  }
  return Error();
}

// Polls without waiting. Readable data counts as well as a hangup, since no reply is due on an
// idle connection and stray bytes would be taken for the answer to the next command.
bool Conn::ClosedWhileIdle() const {
  pollfd p{fd_, POLLIN | POLLRDHUP, 0};
  return ::poll(&p, 1, 0) != 0;
}

platform::error Conn::Error() const {
  // Wrapping ErrDeadlineExceeded lets callers tell an expired deadline from other failures.
  if (breakage_ == Breakage::kDeadline)
    return platform::Wrap("valkey: " + why_ + ": {w}", platform::ErrDeadlineExceeded);
  return platform::Errorf("valkey: {}", why_);
}

// Returns how long the next system call may block, the shorter of the step and the time left, or 0
// after marking the connection broken.
milliseconds Conn::nextWait(int option) {
  const milliseconds left = until(bounds_.until);
  if (left.count() == 0) {
    (void)Fail("deadline passed during a command", Breakage::kDeadline);
    return left;
  }
  const milliseconds wait = std::min(bounds_.step, left);
  milliseconds& current = option == SO_RCVTIMEO ? rcv_timeout_ : snd_timeout_;
  // The timeout last set is remembered for each direction, which saves a system call while the
  // wait stays the same.
  if (wait != current) {
    const timeval tv = toTimeval(wait);
    if (::setsockopt(fd_, SOL_SOCKET, option, &tv, sizeof tv) != 0) {
      (void)Fail(std::strerror(errno));
      return milliseconds(0);
    }
    current = wait;
  }
  return wait;
}

platform::error Conn::timedOut(milliseconds waited, std::string_view what) {
  // A wait shorter than the step was cut by the deadline. With a step of 1000 ms, 300 ms left
  // gives a deadline failure, while 5000 ms left waits the full 1000 and counts as a stall.
  if (waited < bounds_.step) return Fail(fmt::format("deadline passed {}", what), Breakage::kDeadline);
  return Fail(fmt::format("timed out {} (nothing moved for {} ms)", what, waited.count()), Breakage::kStall);
}

platform::Result<Turn> Conn::TakeTurn() {
  // Without a Turns there is no limit, and an empty Turn is handed out at once.
  if (turns_ == nullptr) return Turn();
  if (!turns_->Enter(bounds_.wait_until))
    return std::unexpected(Fail("no turn to move a large value in time", Breakage::kDeadline));
  return Turn(turns_);
}

platform::Status Conn::Send(std::span<const std::span<const std::string_view>> commands) {
  if (Broken()) return platform::Fail(Error());
  std::string frames;
  std::vector<Piece> pieces;
  frame(commands, frames, pieces);
  std::vector<iovec> iov;
  iov.reserve(pieces.size());
  for (const Piece& p : pieces) {
    // Pointers into frames are taken only now that it has stopped growing. Large arguments are
    // sent from the caller's memory, which must stay valid until Send returns.
    const char* bytes = p.framed ? frames.data() + p.offset : p.bytes;
    iov.push_back({const_cast<char*>(bytes), p.size});
  }
  std::size_t first = 0;
  while (first < iov.size()) {
    // Asked again after every partial send, so progress renews the step but never the overall
    // deadline.
    const milliseconds wait = nextWait(SO_SNDTIMEO);
    if (wait.count() == 0) return platform::Fail(Error());
    msghdr msg{};
    msg.msg_iov = iov.data() + first;
    // The kernel rejects a message with more than IOV_MAX parts; the rest goes out in later
    // passes.
    msg.msg_iovlen = std::min<std::size_t>(iov.size() - first, IOV_MAX);
    const ssize_t sent = ::sendmsg(fd_, &msg, MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return platform::Fail(timedOut(wait, "sending a command"));
      return platform::Fail(Fail(std::strerror(errno)));
    }
    // Skips what was sent: after 150 bytes of pieces sized 100 and 200, first points to the
    // second, with 150 bytes left.
    for (std::size_t done = static_cast<std::size_t>(sent); done > 0;) {
      iovec& v = iov[first];
      const std::size_t n = std::min(done, v.iov_len);
      v.iov_base = static_cast<char*>(v.iov_base) + n;
      v.iov_len -= n;
      done -= n;
      if (v.iov_len == 0) ++first;
    }
    while (first < iov.size() && iov[first].iov_len == 0) ++first;
  }
  return platform::Ok();
}

// Returns the bytes of a single recv, between 1 and n, or -1 once the connection is broken. n must
// not be 0, because a recv result of 0 is taken as the server closing.
long Conn::Receive(char* buf, std::size_t n) {
  if (Broken()) return -1;
  while (true) {
    const milliseconds wait = nextWait(SO_RCVTIMEO);
    if (wait.count() == 0) return -1;
    const ssize_t got = ::recv(fd_, buf, n, 0);
    if (got > 0) return got;
    if (got < 0 && errno == EINTR) continue;
    if (got == 0) {
      (void)Fail("server closed the connection");
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      (void)timedOut(wait, "reading a reply");
    } else {
      (void)Fail(std::strerror(errno));
    }
    return -1;
  }
}

platform::Result<Reply> Conn::ReadReply() {
  if (Broken()) return std::unexpected(Error());
  if (reader_ == nullptr && (reader_ = redisReaderCreate()) == nullptr) {
    return std::unexpected(Fail("out of memory"));
  }
  while (true) {
    void* out = nullptr;
    // After a protocol error the start of the next reply can't be found, so the connection is
    // given up.
    if (redisReaderGetReply(reader_, &out) != REDIS_OK) {
      return std::unexpected(Fail(fmt::format("unexpected reply: {}", reader_->errstr)));
    }
    if (out != nullptr) {
      Reply reply(static_cast<redisReply*>(out));
      // Expects one reply with nothing behind it; leftover bytes would be mistaken for a later
      // command's answer.
      if (reader_->pos < reader_->len) return std::unexpected(Fail("bytes after a reply"));
      if (reply->type == REDIS_REPLY_ERROR) {
        // An error reply was read completely, so the connection is not marked broken and can carry
        // further commands.
        return std::unexpected(platform::Errorf("valkey: {}", std::string_view(reply->str, reply->len)));
      }
      return reply;
    }
    char buf[16 << 10];
    const long got = Receive(buf, sizeof buf);
    if (got < 0) return std::unexpected(Error());
    // A partial reply stays in reader_ between passes, so a reply may span any number of receives.
    if (redisReaderFeed(reader_, buf, static_cast<std::size_t>(got)) != REDIS_OK) {
      return std::unexpected(Fail("out of memory"));
    }
  }
}

}  // namespace davsite::valkey
