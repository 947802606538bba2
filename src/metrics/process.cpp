#include "internal/process.h"

#include <dirent.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace davsite::metrics {
namespace {

// The boot time, in seconds since the Unix epoch: now less the time since boot. Worked out
// from the clocks rather than read from /proc/stat, which a service with ProcSubset=pid
// cannot see.
double bootTime() {
  timespec real{}, boot{};
  clock_gettime(CLOCK_REALTIME, &real);
  clock_gettime(CLOCK_BOOTTIME, &boot);
  auto seconds = [](const timespec& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9; };
  return seconds(real) - seconds(boot);
}

// Entries of /proc/self/fd, the directory stream's own descriptor left out.
double countOpenFds() {
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return 0;
  double n = 0;
  while (const dirent* e = readdir(dir)) {
    if (e->d_name[0] != '.') ++n;
  }
  closedir(dir);
  return n - 1;
}

}  // namespace

platform::Result<ProcessFigures> ReadProcess() {
  std::ifstream in("/proc/self/stat");
  const std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The command name in parentheses may hold spaces: fields are counted after its ")".
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return platform::Fail(platform::New("metrics: /proc/self/stat unreadable"));
  std::istringstream rest(stat.substr(close + 2));
  std::vector<std::string> fields;
  for (std::string f; rest >> f;) fields.push_back(std::move(f));
  // fields[0] is field 3 of proc(5): utime is 14, stime 15, starttime 22, vsize 23, rss 24.
  if (fields.size() < 22) return platform::Fail(platform::New("metrics: /proc/self/stat too short"));
  const double ticks = static_cast<double>(sysconf(_SC_CLK_TCK));
  const double page = static_cast<double>(sysconf(_SC_PAGESIZE));
  ProcessFigures p;
  p.cpu_seconds = (std::stod(fields[11]) + std::stod(fields[12])) / ticks;
  p.start_time_unix = bootTime() + std::stod(fields[19]) / ticks;
  p.virtual_bytes = std::stod(fields[20]);
  p.resident_bytes = std::stod(fields[21]) * page;
  p.open_fds = countOpenFds();
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0) p.max_fds = static_cast<double>(limit.rlim_cur);
  return p;
}

}  // namespace davsite::metrics
