// delay_proxy: a loopback TCP proxy that passes every burst of bytes from a client on a fixed
// delay after it arrived, so that each request to the server behind it takes that much
// longer, as a server far away would. Answers pass back at once. The delay is a link's: a
// request written in two bursts (its head, then its body) arrives once, delay after it was
// sent, not once per burst.
//
// Usage: delay_proxy LISTEN_PORT UPSTREAM_PORT DELAY_MS
// Prints "connection" for each accepted connection and "request T ms LINE" for each HTTP
// request passed on (T: when its head arrived, since the proxy started; LINE: its request
// line), one per line, so that a script can count them.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

std::mutex out_mu;

void say(const char* what) {
  std::lock_guard lock(out_mu);
  std::printf("%s\n", what);
  std::fflush(stdout);
}

bool writeAll(int fd, const char* p, ssize_t n) {
  while (n > 0) {
    const ssize_t w = ::write(fd, p, static_cast<size_t>(n));
    if (w <= 0) return false;
    p += w;
    n -= w;
  }
  return true;
}

using Clock = std::chrono::steady_clock;
const Clock::time_point started = Clock::now();

// Milliseconds since the proxy started.
long long SinceStart() { return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count(); }

// Counts the HTTP requests in a client's byte stream, fed in bursts as they arrive: a head
// ends at its blank line and the Content-Length bytes after it are its body, so a request is
// counted once however its head and body were split into bursts.
class RequestCounter {
 public:
  // Returns the request lines of the heads that end in the bytes p[0..n).
  std::vector<std::string> Feed(const char* p, size_t n) {
    std::vector<std::string> lines;
    while (n > 0) {
      if (body_left_ > 0) {
        const size_t take = std::min(body_left_, n);
        body_left_ -= take;
        p += take;
        n -= take;
        continue;
      }
      head_.push_back(*p++);
      --n;
      if (head_.size() >= 4 && head_.compare(head_.size() - 4, 4, "\r\n\r\n") == 0) {
        lines.push_back(head_.substr(0, head_.find("\r\n")));
        body_left_ = ContentLength();
        head_.clear();
      }
    }
    return lines;
  }

 private:
  size_t ContentLength() const {
    std::string lower(head_);
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const size_t at = lower.find("\r\ncontent-length:");
    return at == std::string::npos ? 0 : std::strtoull(lower.c_str() + at + 17, nullptr, 10);
  }

  std::string head_;
  size_t body_left_ = 0;
};

// Copies from one socket to the other, each read passed on delay after it arrived (a writer
// thread keeps the order) and, when counted, the requests it ends reported.
void pump(int from, int to, std::chrono::milliseconds delay, bool counted) {
  struct Burst {
    Clock::time_point due;
    std::string bytes;
  };
  std::mutex mu;
  std::condition_variable cv;
  std::deque<Burst> queue;
  bool reading = true;
  bool failed = false;
  std::thread writer([&] {
    for (;;) {
      std::unique_lock lock(mu);
      cv.wait(lock, [&] { return !reading || !queue.empty(); });
      if (queue.empty()) break;
      Burst burst = std::move(queue.front());
      queue.pop_front();
      lock.unlock();
      std::this_thread::sleep_until(burst.due);
      if (!writeAll(to, burst.bytes.data(), static_cast<ssize_t>(burst.bytes.size()))) {
        std::lock_guard relock(mu);
        failed = true;
        break;
      }
    }
    ::shutdown(to, SHUT_WR);
  });
  char buf[65536];
  RequestCounter requests;
  for (;;) {
    const ssize_t n = ::read(from, buf, sizeof buf);
    if (n <= 0) break;
    if (counted) {
      for (const std::string& line : requests.Feed(buf, static_cast<size_t>(n))) {
        say(("request " + std::to_string(SinceStart()) + " ms " + line).c_str());
      }
    }
    std::lock_guard lock(mu);
    if (failed) break;
    queue.push_back({Clock::now() + delay, std::string(buf, static_cast<size_t>(n))});
    cv.notify_one();
  }
  {
    std::lock_guard lock(mu);
    reading = false;
  }
  cv.notify_one();
  writer.join();
}

int connectTo(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s LISTEN_PORT UPSTREAM_PORT DELAY_MS\n", argv[0]);
    return 2;
  }
  const int listenPort = std::atoi(argv[1]);
  const int upstreamPort = std::atoi(argv[2]);
  const std::chrono::milliseconds delay(std::atoi(argv[3]));
  const int lfd = ::socket(AF_INET, SOCK_STREAM, 0);
  const int one = 1;
  ::setsockopt(lfd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(listenPort));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(lfd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(lfd, 256) != 0) {
    std::perror("listen");
    return 1;
  }
  for (;;) {
    const int client = ::accept(lfd, nullptr, nullptr);
    if (client < 0) continue;
    ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    say("connection");
    std::thread([client, upstreamPort, delay] {
      const int upstream = connectTo(upstreamPort);
      if (upstream < 0) {
        ::close(client);
        return;
      }
      std::thread back(pump, upstream, client, std::chrono::milliseconds(0), false);
      pump(client, upstream, delay, true);
      back.join();
      ::close(client);
      ::close(upstream);
    }).detach();
  }
}
