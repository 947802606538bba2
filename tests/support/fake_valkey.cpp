/*
 * Plays a Valkey server whose replies come from a function supplied by the test. One thread
 * accepts connections and starts a serving thread for each, which collects bytes until parse finds
 * a whole command, records it and writes the reply. The records and the lists of connections and
 * threads are shared under mu_. Destruction relies on a strict order: stop accepting, wake the
 * readers, join them, then close the descriptors.
 */
#include "support/fake_valkey.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <thread>

#include "support/process.h"

namespace davsite::testsupport {
namespace {

// Parses one command array from the front of in; false when more bytes are needed.
bool parse(const std::string& in, std::vector<std::string>& cmd, std::size_t& used) {
  // Each call starts again from the front of in, and used is set only on success. For
  // "*2\r\n$3\r\nGET\r\n$1\r\nk\r\n" cmd becomes GET, k and used is 20.
  cmd.clear();
  std::size_t pos = 0;
  const auto line = [&](std::string& out) {
    const auto end = in.find("\r\n", pos);
    if (end == std::string::npos) return false;
    out = in.substr(pos, end - pos);
    pos = end + 2;
    return true;
  };
  std::string head;
  if (!line(head)) return false;
  const long n = std::stol(head.substr(1));
  for (long i = 0; i < n; ++i) {
    std::string len;
    if (!line(len)) return false;
    const auto size = static_cast<std::size_t>(std::stol(len.substr(1)));
    // The 2 is for the line end after the argument; the length decides where data stops, so an
    // argument may itself contain line ends.
    if (in.size() < pos + size + 2) return false;
    cmd.push_back(in.substr(pos, size));
    pos += size + 2;
  }
  used = pos;
  return true;
}

}  // namespace

FakeValkey::FakeValkey(Answer answer) : answer_(std::move(answer)) {
  fd_ = ListenLoopback(port_);
  accepter_ = std::thread([this] { accept(); });
}

FakeValkey::~FakeValkey() {
  ::shutdown(fd_, SHUT_RDWR);
  // Once the accepter has ended, conns_ and serving_ no longer grow.
  accepter_.join();
  {
    std::lock_guard lock(mu_);
    for (int c : conns_) ::shutdown(c, SHUT_RDWR);
  }
  // Joined without mu_, because a serving thread may still need it to record a command.
  // Descriptors are closed only afterwards, so no thread uses a number the system has reused.
  for (auto& t : serving_) t.join();
  for (int c : conns_) ::close(c);
  ::close(fd_);
}

std::string FakeValkey::addr() const { return "127.0.0.1:" + std::to_string(port_); }

// Names must be given in capitals, as serve stores them. PING is never recorded, and an unseen
// name gives 0.
int FakeValkey::count(const std::string& name) {
  std::lock_guard lock(mu_);
  return counts_[name];
}

std::vector<std::string> FakeValkey::keysOf(const std::string& name) {
  std::lock_guard lock(mu_);
  return keys_[name];
}

void FakeValkey::accept() {
  while (true) {
    const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) return;
    std::lock_guard lock(mu_);
    conns_.push_back(c);
    serving_.emplace_back([this, c] { serve(c); });
  }
}

void FakeValkey::serve(int c) {
  std::string in;
  char buf[65536];
  while (true) {
    std::vector<std::string> cmd;
    std::size_t used = 0;
    while (!parse(in, cmd, used)) {
      const ssize_t n = ::read(c, buf, sizeof buf);
      if (n <= 0) return;
      in.append(buf, static_cast<std::size_t>(n));
    }
    // Bytes after the command stay in the buffer, so pipelined commands are answered in turn.
    in.erase(0, used);
    for (auto& ch : cmd[0]) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    Reply reply("+PONG\r\n");
    if (cmd[0] != "PING") {
      {
        // Recorded before the answer is sent, so a client holding its reply is already counted.
        // The lock is released before answer_ runs, so that function may call count or block
        // without stalling other connections.
        std::lock_guard lock(mu_);
        ++counts_[cmd[0]];
        if (cmd.size() > 1) keys_[cmd[0]].push_back(cmd[1]);
      }
      reply = answer_(cmd);
    }
    if (reply.pieces.empty() || reply.pieces == std::vector<std::string>{""}) return;  // drop it
    for (std::size_t i = 0; i < reply.pieces.size(); ++i) {
      if (i > 0) std::this_thread::sleep_for(reply.pause);
      const std::string& piece = reply.pieces[i];
      if (::send(c, piece.data(), piece.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(piece.size())) return;
    }
    if (reply.close) {
      ::shutdown(c, SHUT_RDWR);  // the peer reads the end at once; the descriptor closes with the server
      return;
    }
  }
}

FakeValkey::Answer FakeValkey::Scripted(std::vector<std::string> pieces, std::chrono::milliseconds pause) {
  return [pieces = std::move(pieces), pause](const std::vector<std::string>&) { return Reply(pieces, pause, true); };
}

}  // namespace davsite::testsupport
