/*
 * Runs real WebDAV servers as child processes over a folder the caller supplies, so that tests can
 * talk to several implementations. Each constructor here settles the port, which makes url()
 * usable before Start. Start then writes what its server needs into the object's temporary folder,
 * launches the process and waits for the port. NewDavServer turns a name listed by DavServerKinds
 * into an object that the caller still has to start.
 */
#include "support/dav_servers.h"

#include <csignal>
#include <fstream>

#ifndef DAVSITE_TESTSUPPORT_DIR
#error "DAVSITE_TESTSUPPORT_DIR must name the folder of sabre_server.php"
#endif

namespace davsite::testsupport {
namespace {

// Writes an htpasswd file for user "test" (MD5, which nginx and lighttpd both read).
bool writeHtpasswd(const std::filesystem::path& file, const std::string& password) {
  // The password goes in through standard input (-i), which keeps it off the command line; -c
  // creates the file anew. A non-zero exit status becomes false, and the callers then give up
  // before launching a server.
  return Run({"htpasswd", "-c", "-i", "-m", file.string(), "test"}, password + "\n") == 0;
}

// The stream is flushed and closed when out goes out of scope, so the file is on disk before the
// caller launches the server that reads it.
void writeText(const std::filesystem::path& file, const std::string& text) {
  std::ofstream out(file);
  out << text;
}

std::string origin(int port) { return "http://127.0.0.1:" + std::to_string(port); }

}  // namespace

NginxDav::NginxDav(std::filesystem::path root, std::string password)
    : root_(std::move(root)), password_(std::move(password)), port_(FreePort()) {}

std::string NginxDav::url() const { return origin(port_) + "/Meine%20Seite"; }

// Returns false when htpasswd fails, the process cannot be started or the port does not come up.
// The order is fixed: nginx reads its configuration at launch, so both files must exist by then.
bool NginxDav::Start() {
  const auto& run = dir_.path();
  if (!writeHtpasswd(run / "htpasswd", password_)) return false;
  const std::string r = run.string();
  // With daemon and master_process off, nginx stays in the one process that process_ started, so
  // stopping that process stops the server. The pid, logs and temporary paths all point into the
  // run folder, so nothing is written to system folders. The location is spelled with a plain
  // space because nginx matches the decoded path, while url() carries %20. Both the location and
  // the alias end in a slash: "/Meine%20Seite/a.html" becomes root_ + "/a.html".
  writeText(run / "nginx.conf",
            "load_module /usr/lib/nginx/modules/ngx_http_dav_ext_module.so;\n"
            "daemon off;\nmaster_process off;\nworker_processes 1;\n"
            "pid " +
                r + "/nginx.pid;\nerror_log " + r +
                "/error.log;\n"
                "events { worker_connections 256; }\n"
                "http {\n"
                "  access_log " +
                r +
                "/access.log;\n"
                "  client_body_temp_path " +
                r + "/body;\n  proxy_temp_path " + r +
                "/proxy;\n"
                "  fastcgi_temp_path " +
                r + "/fastcgi;\n  uwsgi_temp_path " + r +
                "/uwsgi;\n"
                "  scgi_temp_path " +
                r +
                "/scgi;\n"
                "  include /etc/nginx/mime.types;\n"
                "  server {\n"
                "    listen 127.0.0.1:" +
                std::to_string(port_) +
                ";\n"
                "    location \"/Meine Seite/\" {\n"
                "      alias " +
                root_.string() +
                "/;\n"
                "      auth_basic \"dav\";\n"
                "      auth_basic_user_file " +
                r +
                "/htpasswd;\n"
                "      dav_ext_methods PROPFIND OPTIONS;\n"
                "    }\n"
                "  }\n"
                "}\n");
  // The -e option names the error log for messages that come before the configuration has been
  // read; without it nginx would first try its built-in log path.
  if (!process_.Start({"nginx", "-e", r + "/error.log", "-p", r, "-c", r + "/nginx.conf"}, run / "stdout.log")) {
    return false;
  }
  // A started process is not yet a listening one, so success is reported only once the port is up.
  return WaitForPort(port_);
}

LighttpdDav::LighttpdDav(std::filesystem::path root, std::string password)
    : root_(std::move(root)), password_(std::move(password)), port_(FreePort()) {}

std::string LighttpdDav::url() const { return origin(port_) + "/dav"; }

bool LighttpdDav::Start() {
  const auto& run = dir_.path();
  if (!writeHtpasswd(run / "htpasswd", password_)) return false;
  // This empty folder becomes the document root, so a path outside /dav finds no files. Using the
  // run folder itself would serve the htpasswd file and the logs.
  std::filesystem::create_directories(run / "empty");
  const std::string r = run.string();
  // The alias maps "/dav/a.html" to root_ + "/a.html". The URL condition matches "/dav" and
  // "/dav/a.html" but not "/davx", and turns WebDAV on in read-only mode there. The "/dav" in the
  // alias, the condition and auth.require must agree with url().
  writeText(run / "lighttpd.conf",
            "server.modules = (\"mod_alias\", \"mod_auth\", \"mod_authn_file\", \"mod_webdav\", \"mod_accesslog\")\n"
            "accesslog.filename = \"" +
                r +
                "/access.log\"\n"
                "server.document-root = \"" +
                r +
                "/empty\"\n"
                "server.bind = \"127.0.0.1\"\n"
                "server.port = " +
                std::to_string(port_) +
                "\n"
                "server.errorlog = \"" +
                r +
                "/error.log\"\n"
                "include_shell \"/usr/share/lighttpd/create-mime.conf.pl\"\n"
                "alias.url = (\"/dav\" => \"" +
                root_.string() +
                "\")\n"
                "$HTTP[\"url\"] =~ \"^/dav($|/)\" {\n"
                "  webdav.activate = \"enable\"\n"
                "  webdav.is-readonly = \"enable\"\n"
                "}\n"
                "auth.backend = \"htpasswd\"\n"
                "auth.backend.htpasswd.userfile = \"" +
                r +
                "/htpasswd\"\n"
                "auth.require = (\"/dav\" => (\"method\" => \"basic\", \"realm\" => \"dav\", "
                "\"require\" => \"valid-user\"))\n");
  // The -D option keeps lighttpd in the foreground, so process_ holds the server itself and not a
  // parent that exits at once.
  if (!process_.Start({"lighttpd", "-D", "-f", r + "/lighttpd.conf"}, run / "stdout.log")) return false;
  return WaitForPort(port_);
}

SabreDav::SabreDav(std::filesystem::path root, std::string password)
    : root_(std::move(root)), password_(std::move(password)), port_(FreePort()) {}

std::string SabreDav::url() const { return origin(port_) + "/remote.php/dav/files/test/website"; }

// Needs no configuration file: the script receives its folder, base path and password through the
// environment.
bool SabreDav::Start() {
  const auto& run = dir_.path();
  const std::string script = (std::filesystem::path(DAVSITE_TESTSUPPORT_DIR) / "sabre_server.php").string();
  // php -S answers one request at a time per worker; the site asks for several at once.
  Command cmd({"php", "-S", "127.0.0.1:" + std::to_string(port_), script});
  // SABRE_BASE is the path of url() plus a trailing slash; change the two together.
  cmd.Env({{"SABRE_ROOT", root_.string()},
           {"SABRE_BASE", "/remote.php/dav/files/test/website/"},
           {"SABRE_PW", password_},
           {"PHP_CLI_SERVER_WORKERS", "4"}})
      .Out(run / "php.log");
  if (!process_.Start(cmd)) return false;
  return WaitForPort(port_);
}

// Also runs from the destructor, so after a test's own Stop both calls are made a second time. The
// signal has to come first, while process_ still has a running php to address.
void SabreDav::Stop() {
  process_.Signal(SIGTERM, true);
  process_.Stop();
}

// The password parameter is unnamed and dropped; it is there so that NewDavServer can build every
// kind with the same arguments.
ChezDav::ChezDav(std::filesystem::path root, std::string) : root_(std::move(root)), port_(FreePort()) {}

// The folder is served at the root of the server, so the URL has no path part.
std::string ChezDav::url() const { return origin(port_); }

bool ChezDav::Start() {
  if (!process_.Start({"chezdav", "--local", "--no-mdns", "-p", std::to_string(port_), "-P", root_.string()},
                      dir_.path() / "chezdav.log")) {
    return false;
  }
  return WaitForPort(port_);
}

// The list is built on the first call and lives until the program ends, so the reference stays
// valid. A name added here needs a branch in NewDavServer, which otherwise returns null for it.
const std::vector<std::string>& DavServerKinds() {
  static const std::vector<std::string> kinds = {"apache", "rclone", "nginx", "lighttpd", "sabre", "chezdav"};
  return kinds;
}

// Names are compared exactly, so "Nginx" or an unknown kind gives a null pointer, which the caller
// must check for.
std::unique_ptr<DavServer> NewDavServer(std::string_view kind, const std::filesystem::path& root,
                                        const std::string& password) {
  if (kind == "apache") return std::make_unique<ApacheDav>(root, password);
  if (kind == "rclone") return std::make_unique<RcloneDav>(root, password);
  if (kind == "nginx") return std::make_unique<NginxDav>(root, password);
  if (kind == "lighttpd") return std::make_unique<LighttpdDav>(root, password);
  if (kind == "sabre") return std::make_unique<SabreDav>(root, password);
  if (kind == "chezdav") return std::make_unique<ChezDav>(root, password);
  return nullptr;
}

}  // namespace davsite::testsupport
