/*
 * Reads two figures of a process from /proc, leaving a field at -1 when its source cannot be read.
 */
#include "faults/proc_stats.h"

#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

namespace davsite::faults {

ProcStats ReadProcStats(pid_t pid) {
  ProcStats stats;
  const std::filesystem::path proc = "/proc/" + std::to_string(pid);
  std::ifstream status(proc / "status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) stats.rss_kib = std::stol(line.substr(6));
  }
  std::error_code ec;
  int fds = 0;
  // With the error_code overloads a vanished process ends the loop instead of throwing.
  for (auto it = std::filesystem::directory_iterator(proc / "fd", ec); !ec && it != std::filesystem::end(it);
       it.increment(ec)) {
    ++fds;
  }
  if (!ec) stats.fds = fds;
  return stats;
}

}  // namespace davsite::faults
