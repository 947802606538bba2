// ScriptedRespServer: a one-connection Valkey-protocol server for replies that no real server
// gives.
//
// It listens on a free port of 127.0.0.1, accepts one connection, answers PING with PONG,
// and answers the first other command with the scripted reply: its pieces written one after
// the other with a pause between them. Then it closes the connection, so a reply that stops
// short is a connection closed in the middle of a reply.
//
// Thread-safety: none; use each object from one thread.
#pragma once

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace davsite::testsupport {

class ScriptedRespServer {
 public:
  explicit ScriptedRespServer(std::vector<std::string> pieces, std::chrono::milliseconds pause = {});
  ~ScriptedRespServer();
  ScriptedRespServer(const ScriptedRespServer&) = delete;
  ScriptedRespServer& operator=(const ScriptedRespServer&) = delete;

  // "127.0.0.1:<port>"
  std::string addr() const;

 private:
  void serve();
  std::vector<std::string> pieces_;
  std::chrono::milliseconds pause_;
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
};

}  // namespace davsite::testsupport
