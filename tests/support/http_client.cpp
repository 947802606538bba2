/*
 * Opens a new connection for each request, sends the bytes, and collects the answer until it is
 * complete, the server closes or the time runs out. Only then is the body cut from the collected
 * data; status and headers are parsed as soon as the blank line arrives. Request just builds the
 * text and leaves the exchange to Raw, while MetricSample works on a body already received.
 */
#include "support/http_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <sstream>

#include "platform/strings.h"

namespace davsite::testsupport {
namespace {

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

std::string Response::Header(const std::string& name) const {
  for (const auto& [k, v] : headers) {
    if (platform::EqualFold(k, name)) return v;
  }
  return "";
}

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
    // A refused connection is reported in the same way as one closed without a byte.
    res.closed_without_answer = true;
    return res;
  }
  size_t off = 0;
  while (off < request.size()) {
    const ssize_t n = ::send(fd, request.data() + off, request.size() - off, MSG_NOSIGNAL);
    // A failed send doesn't end the call: a server may answer and close before it has read the
    // whole request, and that answer is still collected. MSG_NOSIGNAL turns the broken pipe into
    // an error instead of a signal.
    if (n <= 0) break;
    off += static_cast<size_t>(n);
  }
  std::string data;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  size_t header_end = std::string::npos;
  long content_length = -1;
  char buf[65536];
  while (true) {
    if (header_end != std::string::npos) {
      if (head) break;
      // With the body starting at byte 40 and a length of 5, reading stops at 45 bytes. Without a
      // length, it goes on to the end of the connection.
      if (content_length >= 0 && data.size() >= header_end + static_cast<size_t>(content_length)) break;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd p{fd, POLLIN, 0};
    // The wait is recomputed from one deadline each time, so a server that trickles bytes can't
    // extend the timeout.
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) == 0) {
      res.timed_out = true;
      break;
    }
    if (!(p.revents & (POLLIN | POLLHUP | POLLERR))) break;
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    data.append(buf, static_cast<size_t>(n));
    if (header_end == std::string::npos) {
      // Searches all the data so far, because the blank line may be split between two reads.
      header_end = data.find("\r\n\r\n");
      if (header_end != std::string::npos) {
        header_end += 4;
        std::istringstream lines(data.substr(0, header_end));
        std::string line;
        std::getline(lines, line);
        // In "HTTP/1.1 200 OK" the code follows 9 characters and takes 3, hence the minimum of 12.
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
  // Without a complete header block the status stays 0, and whatever arrived is handed over as the
  // body.
  if (header_end == std::string::npos) {
    res.closed_without_answer = data.empty();
    res.body = data;
    return res;
  }
  res.body = data.substr(header_end);
  if (content_length >= 0 && res.body.size() > static_cast<size_t>(content_length))
    res.body.resize(static_cast<size_t>(content_length));
  return res;
}

Response Request(int port, const std::string& method, const std::string& target,
                 const std::vector<std::string>& headers) {
  std::string req = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
  for (const auto& h : headers) req += h + "\r\n";
  req += "\r\n";
  return Raw(port, req, method == "HEAD");
}

double MetricSample(const std::string& text, const std::string& series) {
  // The line feed before and the space after make the series match as a whole: "hits" finds
  // neither "all_hits" nor "hits{code=\"200\"}". It has to begin a line after the first.
  const auto at = text.find("\n" + series + " ");
  if (at == std::string::npos) return -1;
  // The 2 skips that line feed and that space.
  const auto start = at + series.size() + 2;
  double value = -1;
  std::from_chars(text.data() + start, text.data() + text.find('\n', start), value);
  return value;
}

}  // namespace davsite::testsupport
