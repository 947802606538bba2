// davsite: serves the bilingual site from its WebDAV content folder.
#include <pthread.h>
#include <signal.h>

#include <csignal>
#include <thread>

#include "filesystem/store/content_store.h"
#include "platform/line_writer.h"
#include "platform/log.h"
#include "platform/memory.h"
#include "server/server.h"

namespace {

// Makes SIGHUP run one refresh cycle of the content now. The signal must be blocked in every
// thread, so that only the waiting thread takes it (sigwait) and the refresh runs as ordinary
// code rather than in a handler: BlockHangup runs before any thread starts, and the waiting
// thread is started after the one that waits for SIGTERM and SIGINT, so each inherits the
// other's signals blocked.
sigset_t hangupSet() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGHUP);
  return set;
}

void BlockHangup() {
  const sigset_t set = hangupSet();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void RefreshOnHangup() {
  std::thread([set = hangupSet()] {
    while (true) {
      int sig = 0;
      if (sigwait(&set, &sig) == 0 && sig == SIGHUP) davsite::filesystem::RefreshContentStores();
    }
  }).detach();
}

}  // namespace

int main() {
  using namespace davsite;
  platform::TuneAllocator();
  // A peer that closed its socket (a restarted Valkey, say) must give a write error, not
  // end the process.
  std::signal(SIGPIPE, SIG_IGN);
  // Before any thread starts: SIGHUP refreshes the content instead of ending the process.
  BlockHangup();
  // Before any thread starts: pending log lines are written when the process is stopped.
  platform::InstallTerminationFlush();
  RefreshOnHangup();
  // The routes and what they refer to live as long as the process.
  server::Server site;
  auto http = server::NewServer(site);
  platform::log::SetLevel(platform::log::Level::Debug);
  platform::log::Info("Server started", {{"addr", http->Addr()}});
  const platform::error err = http->ListenAndServe();
  platform::log::Error("Server failed to start", {{"error", err}});
  return 1;
}
