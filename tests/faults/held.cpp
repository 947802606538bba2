#include "faults/held.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <thread>

#include "faults/proc_stats.h"
#include "integration/site_process.h"
#include "support/http_client.h"
#include "support/process.h"

namespace davsite::faults {
namespace {

using namespace std::chrono_literals;

// A connection that sends as much of payload as the server takes without blocking.
class Holder {
 public:
  Holder(int port, std::string_view payload) : payload_(payload) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    (void)::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  }
  ~Holder() {
    if (fd_ >= 0) ::close(fd_);
  }
  Holder(const Holder&) = delete;
  Holder& operator=(const Holder&) = delete;
  // Sends more; returns false once everything went or the server will take no more now.
  bool Push() {
    if (sent_ >= payload_.size()) return false;
    const ssize_t n = ::send(fd_, payload_.data() + sent_, payload_.size() - sent_, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent_ += static_cast<std::size_t>(n);
    return true;
  }

 private:
  int fd_ = -1;
  std::string_view payload_;
  std::size_t sent_ = 0;
};

std::string fieldsHead() {
  std::string head = "GET / HTTP/1.1\r\nHost: held\r\n";
  for (int i = 0; i < 7; ++i) head += fmt::format("X-Held-{}: {}\r\n", i, std::string(4000, 'f'));
  return head;
}

std::string bodyStart() {
  return "POST / HTTP/1.1\r\nHost: held\r\nContent-Length: 1000000\r\n\r\n" + std::string(900000, 'b');
}

// Raises the descriptor limit to the hard limit, for this process and the davsite it starts.
void raiseDescriptorLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
  limit.rlim_cur = limit.rlim_max;
  (void)::setrlimit(RLIMIT_NOFILE, &limit);
}

}  // namespace

HeldReport RunHeld(const HeldOptions& o) {
  HeldReport r;
  raiseDescriptorLimit();
  testsupport::TempDir dir;
  int port = 0;
  // No content source: only the embedded files answer, which is all the probe needs.
  auto site = testsupport::StartSite({{"WEBDAV_URL", "http://127.0.0.1:9/"}, {"VALKEY_ADDR", "127.0.0.1:9"}},
                                     dir.path(), &port);
  if (!testsupport::WaitForPort(port, 20s)) {
    r.failures.push_back("davsite did not start");
    return r;
  }
  const pid_t pid = site->pid();
  r.rss_before_kib = ReadProcStats(pid).rss_kib;
  const std::string head = fieldsHead();
  const std::string body = bodyStart();
  std::vector<std::unique_ptr<Holder>> holders;
  const auto sample = [&] { r.peak_rss_kib = std::max(r.peak_rss_kib, ReadProcStats(pid).rss_kib); };
  for (int i = 0; i < o.heads + o.bodies; ++i) {
    holders.push_back(std::make_unique<Holder>(port, i < o.heads ? std::string_view(head) : std::string_view(body)));
    holders.back()->Push();
    if (i % 100 == 0) sample();
  }
  r.opened = static_cast<int>(holders.size());
  // Whatever the server takes, until it takes no more.
  const auto until = std::chrono::steady_clock::now() + o.hold;
  while (std::chrono::steady_clock::now() < until) {
    for (auto& h : holders) h->Push();
    sample();
    std::this_thread::sleep_for(50ms);
  }
  r.probe_status = testsupport::Request(port, "GET", "/robots.txt").status;
  sample();
  holders.clear();
  if (!site->Running()) r.failures.push_back("davsite ended while the requests were held");
  if (r.probe_status != 200) r.failures.push_back(fmt::format("a file asked for meanwhile got {}", r.probe_status));
  if (r.peak_rss_kib >= o.rss_ceiling_mib * 1024) {
    r.failures.push_back(
        fmt::format("peak RSS {} MiB, over the ceiling of {} MiB", r.peak_rss_kib / 1024, o.rss_ceiling_mib));
  }
  return r;
}

std::string FormatHeld(const HeldOptions& o, const HeldReport& r) {
  std::string out = fmt::format(
      "held requests: {} unfinished heads and {} unfinished bodies ({} opened) for {} s\n"
      "  RSS before {:.1f} MiB, peak {:.1f} MiB (ceiling {} MiB); a file meanwhile: {}\n",
      o.heads, o.bodies, r.opened, o.hold.count(), static_cast<double>(r.rss_before_kib) / 1024,
      static_cast<double>(r.peak_rss_kib) / 1024, o.rss_ceiling_mib, r.probe_status);
  for (const auto& f : r.failures) out += "  FAILED: " + f + "\n";
  return out;
}

std::vector<std::string> HeldBenchRows(const HeldOptions& o, const HeldReport& r) {
  return {
      fmt::format("held requests ({} heads of 28 KB, {} bodies of 0.9 MB, unfinished): davsite peak RSS "
                  "against the ceiling\t{:.0f} MB\t{} MB\t{:.2f}\t< 1.00",
                  o.heads, o.bodies, static_cast<double>(r.peak_rss_kib) / 1024, o.rss_ceiling_mib,
                  static_cast<double>(r.peak_rss_kib) / 1024 / static_cast<double>(o.rss_ceiling_mib))};
}

}  // namespace davsite::faults
