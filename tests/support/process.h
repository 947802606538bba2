// Child processes and temporary folders for tests that start real programs on loopback.
//
// Process starts a program (no shell) with the test's environment plus the changes it is
// given, its output in files, and dies with the test process (PR_SET_PDEATHSIG). It is
// stopped by its pid with SIGTERM (then SIGKILL) when it goes out of scope, and tells the
// exit code of a program that ended by itself.
// TempDir is a temporary folder removed with its content at the end of its scope.
//
// Thread-safety: none; use each object from one thread.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace davsite::testsupport {

// Returns a TCP port on 127.0.0.1 that is free and reserved for this test process: no other
// test process (and no other call) is given it, and no outgoing connection takes it, so a
// server may be started and restarted on it. Aborts when the whole range is taken.
int FreePort();
// Returns a socket listening on 127.0.0.1 on a free port, and sets port to that port.
// Aborts when no socket can be had: no test can go on without it.
int ListenLoopback(int& port, int backlog = 64);
// Returns true when a TCP connection to 127.0.0.1:port succeeds now.
bool CanConnect(int port);
// Returns true once a TCP connection to 127.0.0.1:port succeeds, false after timeout.
bool WaitForPort(int port, std::chrono::milliseconds timeout = std::chrono::seconds(10));
// Polls cond every few milliseconds until it holds; false when it still does not after
// timeout. Tests wait this way for what another thread or process does by itself.
bool Eventually(const std::function<bool()>& cond, std::chrono::milliseconds timeout);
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
// Returns the whole content of a file ("" when missing).
std::string ReadFile(const std::filesystem::path& path);
// Returns the content of the output file of a running program once it stops growing: a
// server may hand its log lines to the file in batches, a moment after they were written.
std::string ReadSettled(const std::filesystem::path& path);
// Waits up to timeout until the file at path holds text; returns whether it came.
bool AwaitText(const std::filesystem::path& path, const std::string& text, std::chrono::milliseconds timeout);

// The value in Command::env that removes a variable from the child's environment.
inline const std::string kUnset = "\x01";

// What to start and where its output goes, built as Command({"prog", "arg"}).Err(path).
struct Command {
  // argv[0] is looked up in PATH unless it holds a slash.
  explicit Command(std::vector<std::string> args) : argv(std::move(args)) {}
  // Variables to set (or, with kUnset, remove) on top of the test process's environment.
  Command& Env(std::map<std::string, std::string> changes) {
    env = std::move(changes);
    return *this;
  }
  // Standard output, appended to (default: discarded).
  Command& Out(std::filesystem::path path) {
    out = std::move(path);
    return *this;
  }
  // Standard error, appended to (default: the same file as standard output).
  Command& Err(std::filesystem::path path) {
    err = std::move(path);
    return *this;
  }
  // Bytes written to standard input, which is then closed (default: closed at once).
  Command& Stdin(std::string text) {
    stdin_text = std::move(text);
    return *this;
  }

  std::vector<std::string> argv;
  std::map<std::string, std::string> env;
  std::filesystem::path out = "/dev/null";
  std::filesystem::path err;
  std::string stdin_text;
};

class Process {
 public:
  Process() = default;
  // Starts cmd at once; pid() is -1 when it could not be started.
  explicit Process(const Command& cmd) { Start(cmd); }
  ~Process() { Stop(); }
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  // Stops the program this object ran before, then starts cmd. Returns false when the
  // program could not be started.
  bool Start(const Command& cmd);
  // Starts argv with standard output and standard error appended to log.
  bool Start(const std::vector<std::string>& argv, const std::filesystem::path& log,
             const std::string& stdin_text = "") {
    return Start(Command(argv).Out(log).Stdin(stdin_text));
  }
  // Waits for the program to end by itself; returns its exit code (128 + the signal when a
  // signal ended it), or -1 after timeout or when nothing was started.
  int Wait(std::chrono::milliseconds timeout);
  // Sends SIGTERM and waits; sends SIGKILL after timeout. Nothing when already ended.
  void Stop(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Returns true while the program runs.
  bool Running();
  // Sends sig to the program; with group, to every process of its process group (the
  // program and the workers it forked). Nothing when it has ended.
  void Signal(int sig, bool group = false);
  // The program's pid while it has not been waited for, else -1.
  pid_t pid() const { return pid_; }

 private:
  // Collects the exit status if the program has ended; returns true then.
  bool reap(bool block);

  pid_t pid_ = -1;
  std::optional<int> exit_code_;
};

// Runs a program to its end with its output discarded; returns its exit status (or -1).
int Run(const std::vector<std::string>& argv, const std::string& stdin_text = "");
// Runs a program to its end and returns what it wrote to standard output, trailing line
// feeds removed.
std::string Capture(const std::vector<std::string>& argv);

}  // namespace davsite::testsupport
