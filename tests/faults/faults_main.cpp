// davsite_faults: the fault run and the soak of run.h from the command line, with longer
// phases and heavier load than the test suite's short form (bench/faults.sh, bench/soak.sh).
//
//   davsite_faults faults [--phase S] [--outage S] [--recovery S] [--wrk-threads N]
//                         [--wrk-connections N] [--probe-threads N] [--cold-threads N] [--pages N]
//   davsite_faults soak   [--duration S] [--warmup S] [--every S] [--wrk-threads N]
//                         [--wrk-connections N] [--pause MS] [--pages N]
//   davsite_faults held   [--heads N] [--bodies N] [--hold S] [--ceiling MIB]
//
// Prints the table, then one line "row<TAB>..." per figure for the combined benchmark
// report; exits 1 when a check failed, 2 on a usage error.
#include <fmt/format.h>

#include <cstdlib>
#include <iostream>
#include <map>
#include <string>

#include "faults/held.h"
#include "faults/run.h"

namespace {

using namespace davsite::faults;

int usage() {
  std::cerr << "usage: davsite_faults faults|soak|held [--name value ...] (see the source's header)\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || (argc % 2) != 0) return usage();
  const std::string mode = argv[1];
  std::map<std::string, long> args;
  for (int i = 2; i + 1 < argc; i += 2) {
    const std::string name = argv[i];
    if (name.rfind("--", 0) != 0) return usage();
    args[name.substr(2)] = std::strtol(argv[i + 1], nullptr, 10);
  }
  auto take = [&](const char* name, auto& field) {
    if (auto it = args.find(name); it != args.end()) {
      field = static_cast<std::remove_reference_t<decltype(field)>>(it->second);
      args.erase(it);
    }
  };
  auto takeSeconds = [&](const char* name, std::chrono::seconds& field) {
    long s = field.count();
    take(name, s);
    field = std::chrono::seconds(s);
  };
  if (mode == "faults") {
    FaultOptions o;
    takeSeconds("phase", o.phase);
    takeSeconds("outage", o.outage);
    takeSeconds("recovery", o.recovery);
    take("wrk-threads", o.wrk_threads);
    take("wrk-connections", o.wrk_connections);
    take("probe-threads", o.probe_threads);
    take("cold-threads", o.cold_threads);
    take("pages", o.generated_pages);
    if (!args.empty()) return usage();
    const Report r = RunFaults(o);
    std::cout << FormatReport(r);
    for (const auto& row : BenchRows(r)) std::cout << "row\t" << row << "\n";
    return r.failures.empty() ? 0 : 1;
  }
  if (mode == "soak") {
    SoakOptions o;
    takeSeconds("duration", o.duration);
    takeSeconds("warmup", o.warmup);
    takeSeconds("every", o.every);
    take("wrk-threads", o.wrk_threads);
    take("wrk-connections", o.wrk_connections);
    take("pages", o.generated_pages);
    long pause = o.pause.count();
    take("pause", pause);
    o.pause = std::chrono::milliseconds(pause);
    if (!args.empty() || o.every.count() <= 0) return usage();
    const SoakReport s = RunSoak(o);
    std::cout << "seconds  RSS MB  descriptors\n";
    for (std::size_t i = 0; i < s.series.size(); ++i) {
      std::cout << fmt::format("{:>7}  {:>6.1f}  {:>11}{}\n", (i + 1) * static_cast<std::size_t>(o.every.count()),
                               static_cast<double>(s.series[i].rss_kib) / 1024, s.series[i].fds,
                               i == s.warm_index ? "  (end of warm-up)" : "");
    }
    std::cout << FormatReport(s.run);
    for (const auto& row : SoakBenchRows(s)) std::cout << "row\t" << row << "\n";
    return s.run.failures.empty() ? 0 : 1;
  }
  if (mode == "held") {
    // The outsider's figures: 5,000 heads and 2,000 bodies under 1 GB.
    HeldOptions o{.heads = 5000, .bodies = 2000, .hold = std::chrono::seconds(10), .rss_ceiling_mib = 1024};
    take("heads", o.heads);
    take("bodies", o.bodies);
    takeSeconds("hold", o.hold);
    take("ceiling", o.rss_ceiling_mib);
    if (!args.empty()) return usage();
    const HeldReport r = RunHeld(o);
    std::cout << FormatHeld(o, r);
    for (const auto& row : HeldBenchRows(o, r)) std::cout << "row\t" << row << "\n";
    return r.failures.empty() ? 0 : 1;
  }
  return usage();
}
