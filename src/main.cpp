// davsite: serves the bilingual site from its WebDAV content folder.
#include "platform/log.h"
#include "platform/memory.h"
#include "server/server.h"

int main() {
  using namespace davsite;
  platform::TuneAllocator();
  auto server = server::NewServer();
  platform::log::SetLevel(platform::log::Level::Debug);
  platform::log::Info("Server started", {{"addr", server->Addr()}});
  const platform::error err = server->ListenAndServe();
  platform::log::Error("Server failed to start", {{"error", err}});
  return 1;
}
