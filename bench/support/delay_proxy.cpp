// delay_proxy: a loopback TCP proxy that holds every burst of bytes from a client for a fixed
// delay before passing it on, so that each request to the server behind it takes that much
// longer, as a server far away would. Answers pass back at once.
//
// Usage: delay_proxy LISTEN_PORT UPSTREAM_PORT DELAY_MS
// Prints "connection" for each accepted connection and "request" for each burst passed on,
// one per line, so that a script can count them.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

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

// Copies from one socket to the other, each read held for delay first and, when counted,
// reported as a request.
void pump(int from, int to, std::chrono::milliseconds delay, bool counted) {
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(from, buf, sizeof buf);
    if (n <= 0) break;
    if (delay.count() > 0) std::this_thread::sleep_for(delay);
    if (counted) say("request");
    if (!writeAll(to, buf, n)) break;
  }
  ::shutdown(to, SHUT_WR);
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
