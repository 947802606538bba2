// Helpers for tests that start real server processes on loopback.
//
// Process starts a program (no shell) with its output in a log file, dies with the test
// process (PR_SET_PDEATHSIG), and is stopped by pid with SIGTERM when it goes out of scope.
// TempDir is a temporary folder removed with its content at the end of its scope.
//
// Thread-safety: none; use each object from one thread.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace davsite::testsupport {

// Returns a TCP port on 127.0.0.1 that was free a moment ago.
int FreePort();
// Returns true once a TCP connection to 127.0.0.1:port succeeds, false after timeout.
bool WaitForPort(int port, std::chrono::milliseconds timeout = std::chrono::seconds(10));
// Returns a random password of letters and digits.
std::string RandomPassword(std::size_t length = 20);

class TempDir {
 public:
  // Creates a fresh folder under the system's temporary folder.
  explicit TempDir(const std::string& prefix = "davsite-test");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Writes content to path, creating parent folders.
void WriteFile(const std::filesystem::path& path, std::string_view content);

class Process {
 public:
  Process() = default;
  ~Process() { Stop(); }
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  // Starts argv[0] (looked up in PATH) with the arguments; stdout and stderr go to log.
  // Returns false when the program could not be started.
  bool Start(const std::vector<std::string>& argv, const std::filesystem::path& log,
             const std::string& stdin_text = "");
  // Sends SIGTERM and waits for the process; sends SIGKILL after timeout.
  void Stop(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Returns true while the process runs.
  bool Running();
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

// Runs a program to its end; returns its exit status (or -1).
int Run(const std::vector<std::string>& argv, const std::string& stdin_text = "");
// Runs a program to its end and returns what it wrote to standard output, trailing line
// feeds removed.
std::string Capture(const std::vector<std::string>& argv);

}  // namespace davsite::testsupport
