// Real servers for integration tests, each on a free port of 127.0.0.1 in a temporary
// folder of its own, stopped by pid when the object goes out of scope.
//
//   RedisServer   redis-server (speaks the Valkey protocol); can be stopped and started
//                 again on the same port to test lost and regained connections.
//   ApacheDav     Apache httpd with mod_dav over a content folder, basic authentication
//                 for user "test"; its base URL has the production folder path.
//   RcloneDav     rclone serve webdav over a content folder, same user.
//   (dav_servers.h holds the other WebDAV servers; all of them are a DavServer.)
//
// Thread-safety: none; use each object from one thread.
#pragma once

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "support/process.h"

namespace davsite::testsupport {

class RedisServer {
 public:
  // REQUIRES: Start() is called before use.
  explicit RedisServer(std::string password = "");
  // Starts the server (again, on the same port after Stop). Returns false on failure.
  bool Start();
  // Stops the server; the port stays reserved for the next Start.
  void Stop() { process_.Stop(); }
  int port() const { return port_; }
  // "127.0.0.1:<port>"
  std::string addr() const;
  const std::string& password() const { return password_; }
  // Runs redis-cli with args against the server and returns its output (see Capture).
  std::string Cli(const std::vector<std::string>& args) const;

 private:
  TempDir dir_{"davsite-redis"};
  std::string password_;
  int port_;
  Process process_;
};

// A WebDAV server over a content folder for user "test".
class DavServer {
 public:
  virtual ~DavServer() = default;
  // Starts the server; returns false when it does not come up.
  virtual bool Start() = 0;
  virtual void Stop() = 0;
  // The base URL of the content folder (no trailing slash), as a site owner would give it.
  virtual std::string url() const = 0;
  // The folder of the server's own configuration and logs.
  virtual std::filesystem::path runDir() const = 0;
};

class ApacheDav : public DavServer {
 public:
  // Serves root (which must exist) for user "test" with password.
  ApacheDav(std::filesystem::path root, std::string password);
  bool Start() override;
  // Stops the server (resuming it first when paused).
  void Stop() override {
    Resume();
    process_.Stop();
  }
  // Freezes every Apache process (SIGSTOP): connections are still accepted by the kernel
  // but nothing is answered, like a hung server. Resume (SIGCONT) lets it go on.
  void Pause() { process_.Signal(SIGSTOP, true); }
  void Resume() { process_.Signal(SIGCONT, true); }
  // The base URL of the content folder (no trailing slash).
  std::string url() const override;
  std::filesystem::path runDir() const override { return dir_.path(); }
  int port() const { return port_; }
  const std::string& password() const { return password_; }
  // The instance's error log, for diagnosing failed starts.
  std::filesystem::path errorLog() const { return dir_.path() / "error.log"; }
  // The instance's access log: one line per request, its status, a space and the request
  // line as received ("404 PROPFIND /remote.php/... HTTP/1.1").
  std::filesystem::path accessLog() const { return dir_.path() / "access.log"; }

 private:
  TempDir dir_{"davsite-apache"};
  std::filesystem::path root_;
  std::string password_;
  int port_;
  Process process_;
};

class RcloneDav : public DavServer {
 public:
  RcloneDav(std::filesystem::path root, std::string password);
  bool Start() override;
  void Stop() override { process_.Stop(); }
  // The base URL of the content folder (no trailing slash).
  std::string url() const override;
  std::filesystem::path runDir() const override { return dir_.path(); }
  const std::string& password() const { return password_; }

 private:
  TempDir dir_{"davsite-rclone"};
  std::filesystem::path root_;
  std::string password_;
  int port_;
  Process process_;
};

// Returns the text of the Apache configuration template with its placeholders filled.
std::string RenderApacheConfig(int port, const std::filesystem::path& root, const std::filesystem::path& rundir,
                               bool as_root);

}  // namespace davsite::testsupport
