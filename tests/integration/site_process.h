// Starting the real davsite binary for an integration test.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "support/process.h"

namespace davsite::testsupport {

// Starts the davsite binary on a free loopback port with env on top of the test's
// environment (PORT and LISTEN_HOST are set here), its standard output and error in
// logs/stdout and logs/stderr. Sets *port; the caller waits for it to listen.
inline std::unique_ptr<Process> StartSite(std::map<std::string, std::string> env, const std::filesystem::path& logs,
                                          int* port) {
  *port = FreePort();
  env["PORT"] = std::to_string(*port);
  env["LISTEN_HOST"] = "127.0.0.1";
  return std::make_unique<Process>(
      Command({DAVSITE_BINARY}).Env(std::move(env)).Out(logs / "stdout").Err(logs / "stderr"));
}

}  // namespace davsite::testsupport
