/*
 * Starts real Redis, Apache and rclone servers as child processes for tests. Each object picks its
 * port when constructed, so its address is known before the start and stays the same after a
 * restart. Starting prepares the files and arguments, launches the program with its log in the
 * object's own temporary folder, and reports success only once the port accepts connections.
 */
#include "support/servers.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#ifndef DAVSITE_TESTSUPPORT_DIR
#error "DAVSITE_TESTSUPPORT_DIR must name the folder of httpd.conf.in"
#endif

namespace davsite::testsupport {
namespace {

// The search resumes behind the inserted text, so a value that contains the placeholder isn't
// expanded again: "a" to "aa" turns "a-a" into "aa-aa". from must not be empty.
void replaceAll(std::string& s, std::string_view from, std::string_view to) {
  for (size_t pos = s.find(from); pos != std::string::npos; pos = s.find(from, pos + to.size())) {
    s.replace(pos, from.size(), to);
  }
}

// Apache started as root drops to www-data, which must be able to reach the content and
// to write its lock database.
void giveToWwwData(const std::filesystem::path& dir) {
  const passwd* pw = getpwnam("www-data");
  if (!pw) return;
  if (chown(dir.c_str(), pw->pw_uid, pw->pw_gid) != 0) return;
}

// Sets the mode to exactly 0755, replacing the old bits rather than adding to them; a failure is
// ignored.
void openUp(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::permissions(dir,
                               std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                   std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                                   std::filesystem::perms::others_exec,
                               ec);
}

}  // namespace

RedisServer::RedisServer(std::string password) : password_(std::move(password)), port_(FreePort()) {}

std::string RedisServer::addr() const { return "127.0.0.1:" + std::to_string(port_); }

// Arguments reach redis-cli one by one without a shell, so spaces and quotes in them need no
// escaping.
std::string RedisServer::Cli(const std::vector<std::string>& args) const {
  std::vector<std::string> argv = {"redis-cli", "-p", std::to_string(port_)};
  if (!password_.empty()) argv.insert(argv.end(), {"-a", password_, "--no-auth-warning"});
  argv.insert(argv.end(), args.begin(), args.end());
  return Capture(argv);
}

bool RedisServer::Start() {
  std::vector<std::string> argv = {
      "redis-server", "--port", std::to_string(port_), "--bind", "127.0.0.1", "--save", "", "--appendonly",
      "no",           "--dir",  dir_.path().string()};
  if (!password_.empty()) {
    argv.push_back("--requirepass");
    argv.push_back(password_);
  }
  if (!process_.Start(argv, dir_.path() / "redis.log")) return false;
  return WaitForPort(port_);
}

std::string RenderApacheConfig(int port, const std::filesystem::path& root, const std::filesystem::path& rundir,
                               bool as_root) {
  std::ifstream in(std::filesystem::path(DAVSITE_TESTSUPPORT_DIR) / "httpd.conf.in");
  std::stringstream buf;
  buf << in.rdbuf();
  std::string conf = buf.str();
  replaceAll(conf, "@PORT@", std::to_string(port));
  replaceAll(conf, "@ROOT@", root.string());
  replaceAll(conf, "@RUNDIR@", rundir.string());
  // Apache can switch to another user only when it is started as root.
  replaceAll(conf, "@USER_LINE@", as_root ? "User www-data\nGroup www-data" : "");
  return conf;
}

ApacheDav::ApacheDav(std::filesystem::path root, std::string password)
    : root_(std::move(root)), password_(std::move(password)), port_(FreePort()) {}

std::string ApacheDav::url() const {
  return "http://127.0.0.1:" + std::to_string(port_) + "/remote.php/dav/files/test/website";
}

bool ApacheDav::Start() {
  const bool as_root = geteuid() == 0;
  const auto& run = dir_.path();
  // With -i the password comes from standard input and stays off htpasswd's command line; -c
  // creates the file anew on each start.
  if (Run({"htpasswd", "-c", "-i", (run / "htpasswd").string(), "test"}, password_ + "\n") != 0) return false;
  {
    // The block closes the stream, so the whole configuration is on disk before Apache reads it.
    std::ofstream conf(run / "httpd.conf");
    conf << RenderApacheConfig(port_, root_, run, as_root);
  }
  if (as_root) {
    openUp(run);
    openUp(root_);
    // www-data needs search permission on every folder above the content. For /tmp/x/site with
    // /tmp as the temporary folder, this opens /tmp/x and stops at /tmp, whose own mode, sticky
    // bit included, must stay as it is.
    for (auto p = root_.parent_path(); p != p.root_path() && !p.empty(); p = p.parent_path()) {
      if (p == std::filesystem::temp_directory_path()) break;
      openUp(p);
    }
    giveToWwwData(run);
  }
  // -DFOREGROUND keeps Apache from detaching, so process_ holds the pid of the real server and can
  // signal its process group.
  if (!process_.Start({"apache2", "-d", run.string(), "-f", (run / "httpd.conf").string(), "-DFOREGROUND"},
                      run / "stdout.log")) {
    return false;
  }
  return WaitForPort(port_);
}

RcloneDav::RcloneDav(std::filesystem::path root, std::string password)
    : root_(std::move(root)), password_(std::move(password)), port_(FreePort()) {}

std::string RcloneDav::url() const { return "http://127.0.0.1:" + std::to_string(port_); }

bool RcloneDav::Start() {
  const std::string conf = (dir_.path() / "rclone.conf").string();
  // A directory cache time of 0s lets changes a test makes directly in root_ show up without a
  // wait, and --config keeps the user's own rclone settings out.
  if (!process_.Start(
          {"rclone", "serve", "webdav", root_.string(), "--addr", "127.0.0.1:" + std::to_string(port_), "--user",
           "test", "--pass", password_, "--dir-cache-time", "0s", "--poll-interval", "0", "--config", conf},
          dir_.path() / "rclone.log")) {
    return false;
  }
  return WaitForPort(port_);
}

}  // namespace davsite::testsupport
