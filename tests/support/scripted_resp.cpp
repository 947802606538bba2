/*
 * Plays one scripted reply to one client, on a thread that starts with the object. The thread ends
 * after the reply, when the client closes, or when the listening socket is shut down before anyone
 * connects.
 */
#include "support/scripted_resp.h"

#include <sys/socket.h>
#include <unistd.h>

#include <string_view>

#include "support/process.h"

namespace davsite::testsupport {

ScriptedRespServer::ScriptedRespServer(std::vector<std::string> pieces, std::chrono::milliseconds pause)
    : pieces_(std::move(pieces)), pause_(pause) {
  fd_ = ListenLoopback(port_, 4);
  thread_ = std::thread([this] { serve(); });
}

// Shutting down the listening socket wakes a blocked accept. It doesn't end an accepted
// connection, so destroy an idle client first or the join waits for it.
ScriptedRespServer::~ScriptedRespServer() {
  ::shutdown(fd_, SHUT_RDWR);
  ::close(fd_);
  thread_.join();
}

std::string ScriptedRespServer::addr() const { return "127.0.0.1:" + std::to_string(port_); }

void ScriptedRespServer::serve() {
  const int c = ::accept(fd_, nullptr, nullptr);
  if (c < 0) return;
  char buf[4096];
  for (ssize_t n; (n = ::recv(c, buf, sizeof buf, 0)) > 0;) {
    if (std::string_view(buf, static_cast<size_t>(n)).find("PING") != std::string_view::npos) {
      (void)::send(c, "+PONG\r\n", 7, MSG_NOSIGNAL);
      continue;
    }
    for (size_t i = 0; i < pieces_.size(); ++i) {
      if (i > 0) std::this_thread::sleep_for(pause_);
      (void)::send(c, pieces_[i].data(), pieces_[i].size(), MSG_NOSIGNAL);
    }
    break;
  }
  ::close(c);
}

}  // namespace davsite::testsupport
