// FakeValkey: a Valkey-protocol server on a free port of 127.0.0.1 whose every answer the
// test chooses, for many connections at once, including replies no real server gives.
//
// Each connection is served on a thread of its own. PING is answered with PONG; any other
// command (its name in capitals, then its arguments) goes to the test's answer function,
// whose raw reply is written back; an empty reply drops the connection. A reply may also come
// in pieces with a pause between them and end the connection, so that a reply that stops
// short is a connection closed in the middle of a reply. The commands are counted by name,
// with their first arguments (the keys).
//
// Thread-safety: the answer function is called from the serving threads at once; count
// and keysOf may be called from any thread.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace davsite::testsupport {

class FakeValkey {
 public:
  // The raw bytes written back for one command.
  struct Reply {
    Reply(std::string whole) : pieces{std::move(whole)} {}  // NOLINT: a plain reply converts
    Reply(std::vector<std::string> parts, std::chrono::milliseconds between, bool close_after)
        : pieces(std::move(parts)), pause(between), close(close_after) {}
    std::vector<std::string> pieces;  // written one after the other; none or "": drop the connection
    std::chrono::milliseconds pause{};
    bool close = false;  // end the connection once the pieces are written
  };
  using Answer = std::function<Reply(const std::vector<std::string>&)>;
  explicit FakeValkey(Answer answer);
  // A server that answers every command but PING with pieces, paused between, and then
  // closes that connection.
  static Answer Scripted(std::vector<std::string> pieces, std::chrono::milliseconds pause = {});
  // Closes every connection and waits for the serving threads.
  ~FakeValkey();
  FakeValkey(const FakeValkey&) = delete;
  FakeValkey& operator=(const FakeValkey&) = delete;

  // "127.0.0.1:<port>"
  std::string addr() const;
  // The number of commands received so far with that name.
  int count(const std::string& name);
  // The first arguments of the commands received so far with that name.
  std::vector<std::string> keysOf(const std::string& name);

 private:
  void accept();
  void serve(int conn);

  Answer answer_;
  int fd_ = -1;
  int port_ = 0;
  std::thread accepter_;
  std::mutex mu_;
  std::vector<int> conns_;                                // guarded by mu_
  std::vector<std::thread> serving_;                      // guarded by mu_
  std::map<std::string, int> counts_;                     // guarded by mu_
  std::map<std::string, std::vector<std::string>> keys_;  // guarded by mu_
};

}  // namespace davsite::testsupport
