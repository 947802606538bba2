/*
 * Runs a program as a child process and talks to it with a small HTTP/1.1 client over loopback. A
 * Process forks in its constructor with a merged environment and its output sent to files; Wait
 * collects the exit status, and Stop and the destructor build on it, sharing the pid and the flag
 * that says it was reaped. Request composes the text of a request and hands it to Raw, which uses
 * one connection per call. ReadSettled polls ReadFile until the output stops changing.
 */
#include "integration/process.h"

#include "platform/strings.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/prctl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace davsite::testing {
namespace {

// Returns a connected socket that the caller must close, or -1.
int connectLoopback(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

Process::Process(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                 const std::string& stderr_path, const std::string& stdout_path) {
  std::map<std::string, std::string> merged;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string kv(*e);
    // Splits at the first equals sign, so A=b=c gives the name A and the value b=c.
    const auto eq = kv.find('=');
    if (eq != std::string::npos) merged[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  for (const auto& [k, v] : env) {
    if (v == kUnset) merged.erase(k);
    else merged[k] = v;
  }
  // Built in full before pointers into it are taken, since a growing vector would move its
  // strings. All of this happens before the fork, so the child need not allocate memory, which is
  // unsafe there if the parent has threads.
  std::vector<std::string> env_strings;
  for (const auto& [k, v] : merged) env_strings.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = argv;
  std::vector<char*> argvp;
  for (auto& s : args) argvp.push_back(s.data());
  argvp.push_back(nullptr);

  const pid_t parent = ::getpid();
  pid_ = ::fork();
  if (pid_ == 0) {
    // The server must not outlive a test run that crashed or was killed.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    // If the parent died before prctl took effect, no death signal will come; the changed parent
    // pid reveals that.
    if (::getppid() != parent) ::_exit(127);
    const int err = ::open(stderr_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int out = ::open(stdout_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(err, 2);
    ::dup2(out, 1);
    ::setpgid(0, 0);
    ::execve(argvp[0], argvp.data(), envp.data());
    ::_exit(127);
  }
}

Process::~Process() { Stop(); }

// Polls every 10 ms and looks at least once, even with a zero timeout. The exit code is handed out
// once: later calls return -1.
int Process::Wait(std::chrono::milliseconds timeout) {
  if (reaped_ || pid_ <= 0) return -1;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    int status = 0;
    const pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      // From here on the system may give the pid to another process, so Stop must not signal it.
      reaped_ = true;
      // Death by a signal becomes 128 plus its number, so SIGKILL (9) gives 137.
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    if (std::chrono::steady_clock::now() >= deadline) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void Process::Stop() {
  if (reaped_ || pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  if (Wait(std::chrono::seconds(5)) == -1) {
    ::kill(pid_, SIGKILL);
    // Collects the killed child, which would otherwise remain as a zombie.
    Wait(std::chrono::seconds(5));
  }
}

std::string Response::Header(const std::string& name) const {
  for (const auto& [k, v] : headers) {
    if (platform::EqualFold(k, name)) return v;
  }
  return "";
}

// Tells a missing header from an empty one, which Header cannot.
bool Response::Has(const std::string& name) const {
  for (const auto& [k, v] : headers) {
    if (platform::EqualFold(k, name)) return true;
  }
  return false;
}

Response Raw(int port, const std::string& request, bool head, std::chrono::milliseconds timeout) {
  Response res;
  const int fd = connectLoopback(port);
  if (fd < 0) {
    res.closed_without_answer = true;
    return res;
  }
  size_t off = 0;
  while (off < request.size()) {
    // send may take only part of the data, hence the loop. MSG_NOSIGNAL keeps a closed connection
    // from ending the test run with SIGPIPE.
    const ssize_t n = ::send(fd, request.data() + off, request.size() - off, MSG_NOSIGNAL);
    if (n <= 0) break;
    off += static_cast<size_t>(n);
  }
  std::string data;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  size_t header_end = std::string::npos;
  // Stays -1 without a Content-Length; reading then goes on until the server closes or time runs
  // out.
  long content_length = -1;
  char buf[65536];
  while (true) {
    if (header_end != std::string::npos) {
      if (head) break;
      // With headers ending at 100 and a length of 20, the answer is complete at 120 bytes.
      if (content_length >= 0 && data.size() >= header_end + static_cast<size_t>(content_length)) break;
    }
    // Worked out anew each round, so an answer that trickles in cannot stretch the total timeout.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    data.append(buf, static_cast<size_t>(n));
    if (header_end == std::string::npos) {
      // Searches all data so far, because the blank line may be split between two reads.
      header_end = data.find("\r\n\r\n");
      if (header_end != std::string::npos) {
        header_end += 4;
        std::istringstream lines(data.substr(0, header_end));
        std::string line;
        std::getline(lines, line);
        // In "HTTP/1.1 200 OK" the code is the three characters from position 9, so the line needs
        // at least 12.
        if (line.size() >= 12) res.status = std::atoi(line.substr(9, 3).c_str());
        while (std::getline(lines, line)) {
          if (!line.empty() && line.back() == '\r') line.pop_back();
          const auto colon = line.find(':');
          if (colon == std::string::npos) continue;
          std::string value = line.substr(colon + 1);
          while (!value.empty() && value.front() == ' ') value.erase(value.begin());
          res.headers.emplace_back(line.substr(0, colon), value);
        }
        const std::string cl = res.Header("Content-Length");
        if (!cl.empty()) content_length = std::atol(cl.c_str());
      }
    }
  }
  ::close(fd);
  if (header_end == std::string::npos) {
    // Bytes without complete headers are kept as the body, with status 0.
    res.closed_without_answer = data.empty();
    res.body = data;
    return res;
  }
  res.body = data.substr(header_end);
  if (content_length >= 0 && res.body.size() > static_cast<size_t>(content_length)) res.body.resize(static_cast<size_t>(content_length));
  return res;
}

Response Request(int port, const std::string& method, const std::string& target, const std::vector<std::string>& headers) {
  std::string req = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
  for (const auto& h : headers) req += h + "\r\n";
  req += "\r\n";
  // An answer to HEAD may announce a length but carries no body, so Raw must not wait for one.
  return Raw(port, req, method == "HEAD");
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string ReadSettled(const std::string& path) {
  std::string last = ReadFile(path);
  // Two equal readings 20 ms apart count as settled; after 100 rounds, about 2 seconds, the latest
  // content is returned anyway.
  for (int i = 0; i < 100; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::string now = ReadFile(path);
    if (now == last) return now;
    last = std::move(now);
  }
  return last;
}

}  // namespace davsite::testing
