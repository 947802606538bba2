// Test support for running the real davsite binary: a child process with its own
// environment and exit code, and a small raw HTTP/1.1 client. Ports and temporary folders
// come from support/process.h.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "support/process.h"

namespace davsite::testing {

using testsupport::FreePort;
using testsupport::TempDir;
using testsupport::WaitForPort;

// A child process; stopped with SIGTERM (then SIGKILL) when destroyed.
class Process {
 public:
  // Starts argv[0] with the current environment plus env (a value of nullptr-like "\x01"
  // removes the variable); standard error and standard output go to the given files.
  Process(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
          const std::string& stderr_path, const std::string& stdout_path = "/dev/null");
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  pid_t pid() const { return pid_; }
  // Waits for the process to exit; returns its exit code, or -1 on timeout.
  int Wait(std::chrono::milliseconds timeout);
  // Sends SIGTERM and waits.
  void Stop();

 private:
  pid_t pid_ = -1;
  bool reaped_ = false;
};

// Marker for an environment variable to remove.
inline const std::string kUnset = "\x01";

struct Response {
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  bool closed_without_answer = false;
  // Returns the first value of a header (case-insensitive), or "".
  std::string Header(const std::string& name) const;
  bool Has(const std::string& name) const;
};

// Sends raw bytes to 127.0.0.1:port and reads one answer (by Content-Length, else to EOF).
// With head, the answer has no body whatever its headers say.
Response Raw(int port, const std::string& request, bool head = false,
             std::chrono::milliseconds timeout = std::chrono::seconds(10));
// Sends "METHOD target" with the given extra header lines and Connection: close.
Response Request(int port, const std::string& method, const std::string& target,
                 const std::vector<std::string>& headers = {});

// Returns the whole content of a file ("" when missing).
std::string ReadFile(const std::string& path);
// Returns the content of an output file of a running server once it stops growing: the
// server hands its log lines to the file in batches, a moment after they were written.
std::string ReadSettled(const std::string& path);

}  // namespace davsite::testing
