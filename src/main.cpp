// davsite: serves the bilingual site from its WebDAV content folder.
#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>

#include <fmt/core.h>

#include "components/images/images.h"
#include "filesystem/store/content_store.h"
#include "metrics/build_info.h"
#include "platform/line_writer.h"
#include "platform/log.h"
#include "platform/memory.h"
#include "platform/notify.h"
#include "platform/url.h"
#include "server/server.h"
#include "server/settings.h"
#include "web/layouts/site_name.h"

namespace {

using namespace davsite;

// How long a stop waits for the requests in flight.
constexpr std::chrono::seconds kStopGrace{10};

constexpr std::string_view kHelp = R"(Usage: davsite [--version | --help]

Serves the site from its WebDAV content folder, cached in Valkey. Settings come from the
environment:

  PORT             port of the site                       default 8080
  LISTEN_HOST      interface of the site                  default every interface
  WEBDAV_URL       base URL of the content folder         default {webdav}
                   (http:// or https://), or a
                   file:///path URL of a local folder
  WEBDAV_USER      WebDAV user name                       default test
  TEST_PW          WebDAV password                        default empty
  VALKEY_ADDR      host:port of Valkey                    default 127.0.0.1:6379
  VALKEY_PASSWORD  Valkey password                        default empty (no AUTH)
  VALKEY_PREFIX    put before every Valkey key, so that   default empty
                   two sites can share one Valkey
  REFRESH_PERIOD   period of the cache's refresh cycle    default 5h
                   (a duration such as 5h, 30m, 2s)
  LOCAL_CACHE_SIZE most the in-process copy of Valkey's   default 64MiB
                   values holds (0 turns it off)
  PUBLIC_ORIGIN    public address of the site, for        default {origin}
                   canonical links and the sitemap
  IMAGE_MISS_RATE  new image renditions one client may   default 10 (0: no limit)
                   cause per second
  METRICS_ADDR     host:port of the listener for          default unset (off)
                   /metrics, /healthz and /readyz,
                   e.g. 127.0.0.1:9464
  IMAGE_FORMATS    formats of the image answers, in the   default jpeg
                   order preferred, e.g. avif,webp,jpeg
                   (a browser gets the first its Accept
                   names; JPEG otherwise)
  SITE_NAME        the site's name in the header and      default {site}
                   the page titles
  LOG_LEVEL        debug, info, warn or error             default debug
  LOG_FORMAT       text (key=value) or json (one object   default text
                   per line)
  TRUSTED_PROXIES  proxies whose X-Forwarded-For or       default 127.0.0.0/8,::1
                   Forwarded names the client (request
                   log, image limit; addresses or networks,
                   comma-separated; empty: none)

A setting that cannot be used ends the process with status 2 and a record naming it.

Under systemd, the passwords may instead come from credentials (LoadCredential=) named
webdav-password and valkey-password in $CREDENTIALS_DIRECTORY; a variable that is set wins.

Signals: SIGHUP runs a refresh cycle now; SIGTERM and SIGINT stop accepting, let the
requests in flight finish (at most 10 s) and exit with status 0.
)";

// Answers --version and --help; returns the exit status.
int commandLine(std::string_view arg) {
  if (arg == "--version" || arg == "-V") {
    std::printf("davsite %.*s (%.*s)\n", static_cast<int>(metrics::Version().size()), metrics::Version().data(),
                static_cast<int>(metrics::Commit().size()), metrics::Commit().data());
    return 0;
  }
  if (arg == "--help" || arg == "-h") {
    const std::string text =
        fmt::format(fmt::runtime(kHelp), fmt::arg("webdav", filesystem::DefaultWebDavURL()),
                    fmt::arg("origin", DAVSITE_PUBLIC_ORIGIN), fmt::arg("site", layouts::DefaultSiteName()));
    std::fwrite(text.data(), 1, text.size(), stdout);
    return 0;
  }
  std::fprintf(stderr, "davsite: unknown argument \"%.*s\"; see davsite --help\n", static_cast<int>(arg.size()),
               arg.data());
  return 2;
}

// Sets variable from the systemd credential name when the variable is unset or empty and
// the credential exists, without its trailing line feeds. Runs before any thread starts.
void loadCredential(const char* variable, const char* name) {
  const char* dir = std::getenv("CREDENTIALS_DIRECTORY");
  const char* current = std::getenv(variable);
  if (dir == nullptr || *dir == '\0' || (current != nullptr && *current != '\0')) return;
  std::ifstream in(std::string(dir) + "/" + name, std::ios::binary);
  if (!in) return;
  std::ostringstream text;
  text << in.rdbuf();
  std::string value = std::move(text).str();
  while (!value.empty() && (value.back() == '\n' || value.back() == '\r')) value.pop_back();
  setenv(variable, value.c_str(), 1);
}

sigset_t signalSet(std::initializer_list<int> signals) {
  sigset_t set;
  sigemptyset(&set);
  for (const int s : signals) sigaddset(&set, s);
  return set;
}

// SIGHUP, SIGTERM and SIGINT are taken by threads that wait for them (sigwait), so that
// what they start runs as ordinary code rather than in a handler. They must be blocked in
// every thread: this runs before any thread starts, and every thread inherits the mask.
void blockSignals() {
  const sigset_t set = signalSet({SIGHUP, SIGTERM, SIGINT});
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

// Makes SIGHUP run one refresh cycle of the content now.
void refreshOnHangup() {
  std::thread([set = signalSet({SIGHUP})] {
    while (true) {
      int sig = 0;
      if (sigwait(&set, &sig) == 0 && sig == SIGHUP) filesystem::RefreshContentStores();
    }
  }).detach();
}

// Waits for SIGTERM or SIGINT and then drains the HTTP server once it is serving (at once
// if it already is, as soon as Serving() is called otherwise). Never destroyed: a signal
// may come while the process ends for another reason.
class Stopper {
 public:
  Stopper() {
    std::thread([this] {
      const sigset_t set = signalSet({SIGTERM, SIGINT});
      int sig = 0;
      while (sigwait(&set, &sig) != 0) {}
      std::unique_lock lock(mu_);
      cv_.wait(lock, [this] { return http_ != nullptr; });
      platform::log::Info("Stopping", {{"signal", std::string_view(sig == SIGINT ? "SIGINT" : "SIGTERM")}});
      (void)platform::NotifyServiceManager("STOPPING=1");
      site_->Stopping();
      lock.unlock();
      const bool drained = http_->Drain(kStopGrace);
      lock.lock();
      drained_ = drained;
      done_ = true;
      cv_.notify_all();
    }).detach();
  }

  // Hands over the server to drain and the site to mark as stopping.
  // REQUIRES: Listen() succeeded.
  void Serving(platform::http::Server& http, server::Server& site) {
    {
      std::lock_guard lock(mu_);
      site_ = &site;
      http_ = &http;
    }
    cv_.notify_all();
  }

  // After Serve returned: waits for the drain and returns whether every request finished.
  bool Finish() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [this] { return done_; });
    return drained_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  platform::http::Server* http_ = nullptr;  // guarded by mu_
  server::Server* site_ = nullptr;          // guarded by mu_
  bool drained_ = false;                    // guarded by mu_
  bool done_ = false;                       // guarded by mu_
};

// Writes the record that names what this process is and what it talks to.
void logStart() {
  const filesystem::WebDavOptions webdav = filesystem::WebDavOptionsFromEnv();
  const valkey::Options valkey = filesystem::ValkeyOptionsFromEnv();
  const char* metrics = std::getenv("METRICS_ADDR");
  platform::log::Info("davsite starting", {{"version", metrics::Version()},
                                           {"commit", metrics::Commit()},
                                           {"content", platform::url::Redact(webdav.base_url)},
                                           {"valkey", valkey.addr},
                                           {"listen", server::ListenAddr()},
                                           {"metrics", std::string_view(metrics && *metrics ? metrics : "off")}});
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) return commandLine(argv[1]);
  const auto settings = server::RunSettingsFromEnv();
  if (!settings) {
    platform::log::Error("invalid setting", {{"err", settings.error()}});
    platform::FlushStandardStreams();
    return 2;
  }
  platform::log::SetFormat(settings->format);
  // While the site is built, records below info are left out (a higher level applies at
  // once); from "Server started" on, the level LOG_LEVEL asks for.
  platform::log::SetLevel(std::max(settings->level, platform::log::Level::Info));
  platform::TuneAllocator();
  // A peer that closed its socket (a restarted Valkey, say) must give a write error, not
  // end the process.
  std::signal(SIGPIPE, SIG_IGN);
  blockSignals();
  loadCredential("TEST_PW", "webdav-password");
  loadCredential("VALKEY_PASSWORD", "valkey-password");
  refreshOnHangup();
  // Lives until the process ends (its thread waits for the signals), reachable from here.
  static Stopper* const stopper_owner = new Stopper;
  Stopper& stopper = *stopper_owner;
  logStart();
  // The routes and what they refer to live as long as the process.
  server::Server site;
  auto http = server::NewServer(site);
  platform::log::SetLevel(settings->level);
  platform::log::Info("Server started", {{"addr", http->Addr()}});
  if (const platform::error err = http->Listen()) {
    platform::log::Error("Server failed to start", {{"error", err}});
    return 1;
  }
  if (const platform::error err = site.StartMetrics()) {
    platform::log::Error("Metrics listener failed to start", {{"error", err}});
    return 1;
  }
  stopper.Serving(*http, site);
  if (const platform::error err = platform::NotifyServiceManager("READY=1")) {
    platform::log::Error("could not tell the service manager", {{"err", err}});
  }
  if (const platform::error err = http->Serve()) {
    platform::log::Error("Server failed", {{"error", err}});
    return 1;
  }
  const bool drained = stopper.Finish();
  site.StopMetrics();
  platform::log::Info("Server stopped", {{"drained", drained}});
  platform::FlushStandardStreams();
  // Handlers still running after the grace would hold the destructors up: leave at once.
  if (!drained) std::_Exit(0);
  return 0;
}
