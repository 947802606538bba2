// ScriptedHttpServer: a tiny HTTP/1.1 server for answers that no real server gives.
//
// It listens on a free port of 127.0.0.1, reads each request (head and Content-Length
// body), records it, and writes whatever the script returns as the raw response bytes,
// keeping the connection open. A script may instead stall (never answer) until the server
// is stopped, to test timeouts.
//
// Thread-safety: the script runs on the server's thread; Requests() may be called from
// any thread.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace davsite::testsupport {

struct HttpRequest {
  std::string method;
  std::string target;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
  // True when the header is present, even with an empty value.
  bool has(const std::string& name) const { return headers.count(name) > 0; }
};

struct ScriptedAnswer {
  std::string raw;     // the bytes to send
  bool stall = false;  // send nothing and keep the connection until Stop
  bool close = false;  // close the connection after sending raw
};

class ScriptedHttpServer {
 public:
  using Script = std::function<ScriptedAnswer(const HttpRequest&)>;
  explicit ScriptedHttpServer(Script script);
  ~ScriptedHttpServer();
  ScriptedHttpServer(const ScriptedHttpServer&) = delete;
  ScriptedHttpServer& operator=(const ScriptedHttpServer&) = delete;

  // "http://127.0.0.1:<port>"
  std::string url() const;
  std::vector<HttpRequest> Requests() const;
  void Stop();

  // Returns a complete response with the status, extra header lines and body.
  static std::string Response(int status, const std::string& body, const std::string& headers = "");

 private:
  void serve(int fd);
  Script script_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  mutable std::mutex mu_;
  std::vector<HttpRequest> requests_;
  std::vector<int> conns_;
  std::vector<std::thread> threads_;
  std::thread acceptor_;
};

}  // namespace davsite::testsupport
