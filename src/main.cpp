// davsite: serves the bilingual site from its WebDAV content folder.
#include <csignal>

#include "platform/line_writer.h"
#include "platform/log.h"
#include "platform/memory.h"
#include "server/server.h"

int main() {
  using namespace davsite;
  platform::TuneAllocator();
  // A peer that closed its socket (a restarted Valkey, say) must give a write error, not
  // end the process.
  std::signal(SIGPIPE, SIG_IGN);
  // Before any thread starts: pending log lines are written when the process is stopped.
  platform::InstallTerminationFlush();
  // The routes and what they refer to live as long as the process.
  server::Server site;
  auto http = server::NewServer(site);
  platform::log::SetLevel(platform::log::Level::Debug);
  platform::log::Info("Server started", {{"addr", http->Addr()}});
  const platform::error err = http->ListenAndServe();
  platform::log::Error("Server failed to start", {{"error", err}});
  return 1;
}
