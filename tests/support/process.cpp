/*
 * Starts child programs for tests, follows them to their end, and provides the ports, folders,
 * files and polling that such tests lean on. Process, Run and Capture all go through spawn, which
 * forks, wires up the standard streams and replaces the child with the program. A Process then
 * holds the pid until reap collects the exit status; Wait, Stop, Running and Signal all rely on
 * that one step to keep the pid and exit code in agreement. The waiting helpers for ports and text
 * share the polling loop of Eventually.
 */
#include "support/process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace davsite::testsupport {
namespace {

sockaddr_in loopback(int port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return addr;
}

// The test process's environment with changes applied, as "NAME=value" strings.
std::vector<std::string> environment(const std::map<std::string, std::string>& changes) {
  // Keyed by name, so a change replaces the inherited value instead of adding a second entry for
  // the same variable.
  std::map<std::string, std::string> merged;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view kv(*e);
    const auto eq = kv.find('=');
    // Splits at the first '=', so "A=b=c" gives the name A and the value "b=c"; an entry without
    // '=' is dropped.
    if (eq != std::string_view::npos) merged[std::string(kv.substr(0, eq))] = std::string(kv.substr(eq + 1));
  }
  for (const auto& [name, value] : changes) {
    if (value == kUnset) merged.erase(name);
    else merged[name] = value;
  }
  std::vector<std::string> out;
  for (const auto& [name, value] : merged) out.push_back(name + "=" + value);
  return out;
}

// Starts argv with standard output on out_fd and standard error on err_fd (-1: inherited),
// in a process group of its own. Everything the child needs is built before fork.
pid_t spawn(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env, int out_fd, int err_fd,
            const std::string& stdin_text) {
  if (argv.empty()) return -1;
  std::vector<std::string> env_strings = environment(env);
  std::vector<char*> envp;
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  // execvpe takes pointers to writable strings, so the arguments are copied; args and env_strings
  // must stay in scope until the child has called it.
  std::vector<std::string> args = argv;
  std::vector<char*> argvp;
  for (auto& s : args) argvp.push_back(s.data());
  argvp.push_back(nullptr);

  int in_pipe[2] = {-1, -1};
  // Close-on-exec drops the child's own copy of the write end; otherwise the program would never
  // see end of input. The copies made by dup2 don't carry the flag and survive.
  if (pipe2(in_pipe, O_CLOEXEC) != 0) return -1;
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid < 0) {
    close(in_pipe[0]);
    close(in_pipe[1]);
    return -1;
  }
  if (pid == 0) {
    // The program must not outlive a test run that crashed or was killed.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    // The death signal covers a parent that dies from here on; if it died between fork and prctl,
    // the child already has another parent and must leave by itself.
    if (getppid() != parent) _exit(127);
    dup2(in_pipe[0], 0);
    if (out_fd >= 0) dup2(out_fd, 1);
    if (err_fd >= 0) dup2(err_fd, 2);
    // The group id becomes the child's pid, which is what lets Signal address the whole group as
    // -pid.
    setpgid(0, 0);
    execvpe(argvp[0], argvp.data(), envp.data());
    // Reached when the program could not be executed. The parent already has the pid by then, so
    // the failure shows up as exit code 127.
    _exit(127);
  }
  close(in_pipe[0]);
  if (!stdin_text.empty()) {
    const ssize_t n = write(in_pipe[1], stdin_text.data(), stdin_text.size());
    (void)n;
  }
  close(in_pipe[1]);
  return pid;
}

int openForAppend(const std::filesystem::path& path) {
  return open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
}

// waitpid is called without WUNTRACED, so a status means either an exit or a death by signal;
// SIGKILL (9), for example, becomes 137.
int exitCode(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status); }

}  // namespace

int FreePort() {
  // Ports come from below the kernel's ephemeral range, so an outgoing connection of a test
  // running beside this one never takes a port between its pick and the server's bind (or
  // while a server is restarted on it). A lock on a file named after the port reserves it
  // for the rest of this process, so no other test process, and no later call here, picks it.
  static std::mutex mutex;
  const std::lock_guard lock(mutex);
  // Stays in force when the range file can't be opened, since the failed stream leaves the
  // variable untouched.
  int ephemeral = 32768;
  std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> ephemeral;
  const int top = std::max(ephemeral, 2048) - 1;
  // With 32768 the candidates are 16384 to 32767; with a range starting at 1024 they are 1024 to
  // 2047, so the span is never empty or privileged.
  const int bottom = std::max(1024, top - 16383);
  const auto dir = std::filesystem::temp_directory_path() / "davsite-test-ports";
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  std::filesystem::permissions(dir, std::filesystem::perms::all, ec);
  const int span = top - bottom + 1;
  // A random start keeps test processes running side by side from contending for the same ports;
  // the loop wraps round and tries each candidate once.
  const int start = static_cast<int>(std::random_device{}() % static_cast<unsigned>(span));
  for (int i = 0; i < span; ++i) {
    const int port = bottom + (start + i) % span;
    const int held = open((dir / std::to_string(port)).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (held < 0) continue;
    // flock belongs to the open file description, so a second open in this same process is refused
    // as well. Close-on-exec keeps started programs from holding the lock on.
    if (flock(held, LOCK_EX | LOCK_NB) != 0) {
      close(held);
      continue;
    }
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr = loopback(port);
    // The lock binds just those who use it; the trial bind finds ports taken by other programs.
    const bool free = fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    if (fd >= 0) close(fd);
    if (free) return port;  // `held` stays open: the reservation ends with the process
    close(held);
  }
  std::abort();
}

int ListenLoopback(int& port, int backlog) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr = loopback(0);
  socklen_t len = sizeof addr;
  // Binding port 0 lets the kernel choose, and getsockname then reads the choice back into addr.
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 || listen(fd, backlog) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    std::abort();
  }
  port = ntohs(addr.sin_port);
  return fd;
}

bool Eventually(const std::function<bool()>& cond, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // One last check after the deadline counts a condition that came true during the final sleep,
  // and makes a zero timeout still test once.
  return cond();
}

bool CanConnect(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // A listener that stopped accepting (a paused process) drops connections once its queue
  // is full; the connect gives up after a second instead of the system's two minutes.
  const timeval limit{1, 0};
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  sockaddr_in addr = loopback(port);
  const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  close(fd);
  return ok;
}

bool WaitForPort(int port, std::chrono::milliseconds timeout) {
  return Eventually([port] { return CanConnect(port); }, timeout);
}

std::string RandomPassword(std::size_t length) {
  static constexpr char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device rd;
  std::string out;
  // sizeof counts the terminating null, so 63 - 1 leaves the 62 characters to choose from.
  for (std::size_t i = 0; i < length; ++i) out.push_back(kChars[rd() % (sizeof kChars - 1)]);
  return out;
}

TempDir::TempDir(const std::string& prefix) {
  std::string tmpl = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
  // mkdtemp replaces the six X's in place, so tmpl holds the real name afterwards.
  if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload reports a failed removal without throwing out of the destructor.
  std::filesystem::remove_all(path_, ec);
}

void WriteFile(const std::filesystem::path& path, std::string_view content) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string ReadSettled(const std::filesystem::path& path) {
  std::string last = ReadFile(path);
  // Two equal reads 20 ms apart count as settled; a file that keeps growing is given up on after
  // about 2 seconds, and the latest content is returned.
  for (int i = 0; i < 100; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::string now = ReadFile(path);
    if (now == last) return now;
    last = std::move(now);
  }
  return last;
}

bool AwaitText(const std::filesystem::path& path, const std::string& text, std::chrono::milliseconds timeout) {
  return Eventually([&] { return ReadFile(path).find(text) != std::string::npos; }, timeout);
}

bool Process::Start(const Command& cmd) {
  Stop();
  exit_code_.reset();
  const int out = openForAppend(cmd.out);
  const int err = cmd.err.empty() ? -1 : openForAppend(cmd.err);
  pid_ = spawn(cmd.argv, cmd.env, out, cmd.err.empty() ? out : err, cmd.stdin_text);
  // The child has its own duplicates, so the parent's descriptors can go whether or not the start
  // succeeded.
  if (out >= 0) close(out);
  if (err >= 0) close(err);
  return pid_ > 0;
}

bool Process::reap(bool block) {
  if (pid_ <= 0) return true;
  int status = 0;
  const pid_t r = waitpid(pid_, &status, block ? 0 : WNOHANG);
  // Zero comes back only from the non-blocking form and means the program still runs. Any other
  // result ends tracking, with -1 recorded if waitpid failed.
  if (r == 0) return false;
  exit_code_ = r == pid_ ? exitCode(status) : -1;
  // Once collected, the pid may be reused by the system, so it is forgotten to keep later signals
  // from hitting a stranger.
  pid_ = -1;
  return true;
}

int Process::Wait(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!reap(false)) {
    if (std::chrono::steady_clock::now() >= deadline) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // The stored code outlives the pid, so Wait can be repeated, or called after Stop, with the same
  // answer.
  return exit_code_.value_or(-1);
}

void Process::Stop(std::chrono::milliseconds timeout) {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  // -1 alone could also be a recorded failure; a pid still present shows that the wait timed out.
  if (Wait(timeout) == -1 && pid_ > 0) {
    kill(pid_, SIGKILL);
    reap(true);
  }
}

// Asking also collects an ended program, after which pid() is -1.
bool Process::Running() { return !reap(false); }

void Process::Signal(int sig, bool group) {
  if (pid_ <= 0 || reap(false)) return;
  kill(group ? -pid_ : pid_, sig);
}

std::string Capture(const std::vector<std::string>& argv) {
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return {};
  const pid_t pid = spawn(argv, {}, out[1], out[1], "");
  // Without this the parent itself would hold the pipe open and the read loop would never reach
  // end of file.
  close(out[1]);
  std::string text;
  char buf[4096];
  ssize_t n;
  while ((n = read(out[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
  close(out[0]);
  // Waiting comes after reading, because a child blocked on a full pipe would never end.
  if (pid > 0) waitpid(pid, nullptr, 0);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

int Run(const std::vector<std::string>& argv, const std::string& stdin_text) {
  const int devnull = open("/dev/null", O_WRONLY | O_CLOEXEC);
  const pid_t pid = spawn(argv, {}, devnull, devnull, stdin_text);
  if (devnull >= 0) close(devnull);
  if (pid <= 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  // Unlike exitCode, a death by signal is reported here as -1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace davsite::testsupport
