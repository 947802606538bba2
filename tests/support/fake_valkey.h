// FakeValkey: a Valkey-protocol server on a free port of 127.0.0.1 whose every answer the
// test chooses, for many connections at once.
//
// Each connection is served on a thread of its own. PING is answered with PONG; any other
// command (its name in capitals, then its arguments) goes to the test's answer function,
// whose raw reply is written back; an empty reply drops the connection. The commands are
// counted by name, with their first arguments (the keys).
//
// Thread-safety: the answer function is called from the serving threads at once; count
// and keysOf may be called from any thread.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace davsite::testsupport {

class FakeValkey {
 public:
  using Answer = std::function<std::string(const std::vector<std::string>&)>;
  explicit FakeValkey(Answer answer);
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
