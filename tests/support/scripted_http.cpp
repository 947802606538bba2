/*
 * Plays an HTTP/1.1 server on loopback whose answers come from a test's script. An acceptor thread
 * gives each connection a thread of its own, which reads a request, records it, asks the script
 * and sends the answer, then turns to the next request. The lists of requests, connections and
 * threads are shared under one mutex, and an atomic flag ends the loops. Stopping goes in a fixed
 * order: acceptor, connection threads, then descriptors.
 */
#include "support/scripted_http.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

#include "support/process.h"

namespace davsite::testsupport {
namespace {

bool sendAll(int fd, const std::string& data) {
  size_t off = 0;
  while (off < data.size()) {
    // send may take only part of the data, so the loop goes on from off. MSG_NOSIGNAL makes a
    // closed peer an error return instead of a SIGPIPE.
    const ssize_t n = send(fd, data.data() + off, data.size() - off, MSG_NOSIGNAL);
    if (n <= 0) return false;
    off += static_cast<size_t>(n);
  }
  return true;
}

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

}  // namespace

ScriptedHttpServer::ScriptedHttpServer(Script script) : script_(std::move(script)) {
  listen_fd_ = ListenLoopback(port_, 16);
  acceptor_ = std::thread([this] {
    while (!stop_) {
      pollfd p{listen_fd_, POLLIN, 0};
      // The 50 ms limit lets the loop notice stop_ when nobody connects.
      if (poll(&p, 1, 50) <= 0) continue;
      const int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      std::lock_guard lock(mu_);
      conns_.push_back(fd);
      threads_.emplace_back([this, fd] { serve(fd); });
    }
  });
}

ScriptedHttpServer::~ScriptedHttpServer() { Stop(); }

void ScriptedHttpServer::Stop() {
  // Only the first call does the work, so the destructor may follow an explicit Stop.
  if (stop_.exchange(true)) return;
  // With the acceptor gone, conns_ and threads_ can't grow during the steps below.
  if (acceptor_.joinable()) acceptor_.join();
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mu_);
    for (int fd : conns_) shutdown(fd, SHUT_RDWR);
    // Joining must wait until the lock is released, because serve takes mu_ to record a request.
    threads.swap(threads_);
  }
  for (auto& t : threads) t.join();
  for (int fd : conns_) close(fd);
  close(listen_fd_);
}

std::string ScriptedHttpServer::url() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::vector<HttpRequest> ScriptedHttpServer::Requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

// Each line in headers must end with CRLF, since the blank line follows directly.
std::string ScriptedHttpServer::Response(int status, const std::string& body, const std::string& headers) {
  std::string out = "HTTP/1.1 " + std::to_string(status) + " Status\r\n";
  out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  out += headers;
  out += "\r\n";
  out += body;
  return out;
}

void ScriptedHttpServer::serve(int fd) {
  std::string buf;
  char chunk[65536];
  while (!stop_) {
    // Read one request head.
    size_t head_end;
    // buf may already hold the next request, read together with the previous one.
    while ((head_end = buf.find("\r\n\r\n")) == std::string::npos) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 50) == 0) {
        if (stop_) return;
        continue;
      }
      const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
      if (n <= 0) return;
      buf.append(chunk, static_cast<size_t>(n));
    }
    HttpRequest req;
    const std::string head = buf.substr(0, head_end);
    buf.erase(0, head_end + 4);
    size_t line_end = head.find("\r\n");
    const std::string request_line = head.substr(0, line_end);
    const auto sp1 = request_line.find(' ');
    const auto sp2 = request_line.find(' ', sp1 + 1);
    req.method = request_line.substr(0, sp1);
    req.target = request_line.substr(sp1 + 1, sp2 - sp1 - 1);
    // For "GET /a HTTP/1.1\r\nHost: x", line_end starts at 15, the header line at 17, and npos
    // then ends the loop. A repeated header keeps its last value.
    while (line_end != std::string::npos) {
      const size_t start = line_end + 2;
      line_end = head.find("\r\n", start);
      const std::string line = head.substr(start, line_end == std::string::npos ? std::string::npos : line_end - start);
      const auto colon = line.find(':');
      if (colon == std::string::npos) continue;
      std::string value = line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.erase(0, 1);
      req.headers[lower(line.substr(0, colon))] = value;
    }
    size_t length = 0;
    if (auto it = req.headers.find("content-length"); it != req.headers.end()) length = std::stoul(it->second);
    while (buf.size() < length) {
      const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
      if (n <= 0) return;
      buf.append(chunk, static_cast<size_t>(n));
    }
    req.body = buf.substr(0, length);
    buf.erase(0, length);
    {
      // Recorded before the script runs, so a stalled request is listed too; the script runs
      // unlocked and may call Requests().
      std::lock_guard lock(mu_);
      requests_.push_back(req);
    }
    const ScriptedAnswer answer = script_(req);
    if (answer.stall) {
      while (!stop_) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 50) > 0) {
          const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
          if (n <= 0) return;
        }
      }
      return;
    }
    if (!sendAll(fd, answer.raw)) return;
    if (answer.close) {
      shutdown(fd, SHUT_RDWR);
      return;
    }
  }
}

}  // namespace davsite::testsupport
