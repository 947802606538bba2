// More real WebDAV servers for integration tests, started like ApacheDav and RcloneDav (a
// free port of 127.0.0.1, a temporary folder of their own, stopped by pid). Each writes its
// answers its own way, which is what the tests are after:
//
//   NginxDav     nginx with the dav-ext module: no content types; its base URL holds an
//                escaped space ("/Meine%20Seite"), as cloud suites show folders.
//   LighttpdDav  lighttpd with mod_webdav: "+" escaped as %2B, folders with a content type.
//   SabreDav     Sabre/DAV under php -S, at the production folder path: content types only
//                in the failed property set.
//   ChezDav      chezdav (phodav): full-URL hrefs, folders without a trailing slash, empty
//                hrefs for names it cannot write, ISO 8601 dates, the folder's own entry
//                anywhere. It has no basic authentication and runs without any.
//
// All but chezdav check basic authentication for user "test".
//
// Thread-safety: none; use each object from one thread.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "support/process.h"
#include "support/servers.h"

namespace davsite::testsupport {

class NginxDav : public DavServer {
 public:
  NginxDav(std::filesystem::path root, std::string password);
  bool Start() override;
  void Stop() override { process_.Stop(); }
  std::string url() const override;
  std::filesystem::path runDir() const override { return dir_.path(); }

 private:
  TempDir dir_{"davsite-nginx"};
  std::filesystem::path root_;
  std::string password_;
  int port_;
  Process process_;
};

class LighttpdDav : public DavServer {
 public:
  LighttpdDav(std::filesystem::path root, std::string password);
  bool Start() override;
  void Stop() override { process_.Stop(); }
  std::string url() const override;
  std::filesystem::path runDir() const override { return dir_.path(); }

 private:
  TempDir dir_{"davsite-lighttpd"};
  std::filesystem::path root_;
  std::string password_;
  int port_;
  Process process_;
};

class SabreDav : public DavServer {
 public:
  SabreDav(std::filesystem::path root, std::string password);
  // Stops the server as Stop does: the workers outlive a php that is stopped alone.
  ~SabreDav() override { Stop(); }
  bool Start() override;
  // Stops php and the workers it forked.
  void Stop() override;
  std::string url() const override;
  std::filesystem::path runDir() const override { return dir_.path(); }

 private:
  TempDir dir_{"davsite-sabre"};
  std::filesystem::path root_;
  std::string password_;
  int port_;
  Process process_;
};

class ChezDav : public DavServer {
 public:
  // The password is not checked (see above).
  ChezDav(std::filesystem::path root, std::string password);
  bool Start() override;
  void Stop() override { process_.Stop(); }
  std::string url() const override;
  std::filesystem::path runDir() const override { return dir_.path(); }

 private:
  TempDir dir_{"davsite-chezdav"};
  std::filesystem::path root_;
  int port_;
  Process process_;
};

// The kinds of WebDAV server the tests start, by name: "apache", "rclone", "nginx",
// "lighttpd", "sabre", "chezdav".
const std::vector<std::string>& DavServerKinds();
// Returns a (not yet started) server of kind over root for user "test" with password.
std::unique_ptr<DavServer> NewDavServer(std::string_view kind, const std::filesystem::path& root,
                                        const std::string& password);

}  // namespace davsite::testsupport
