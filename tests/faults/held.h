// RunHeld: many connections holding unfinished requests against a real davsite, the way a
// slow or hostile client holds a server's memory: heads that never end (a few legal fields
// of 4,000 bytes each, 28 KB in all) and bodies that never end (0.9 MB of an announced
// 1 MB). While they are held, davsite's resident memory is sampled and a page is asked for.
//
// Thread-safety: one run at a time per process.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace davsite::faults {

struct HeldOptions {
  int heads = 1000;
  int bodies = 500;
  std::chrono::seconds hold{4};  // after every connection has sent what it could
  long rss_ceiling_mib = 512;    // the check: davsite's peak RSS stays below this
};

struct HeldReport {
  int opened = 0;                     // connections that could be opened
  long rss_before_kib = 0;            // davsite's RSS before the first connection
  long peak_rss_kib = 0;              // the most while they were held
  int probe_status = 0;               // the answer to a page asked for while they were held
  std::vector<std::string> failures;  // failed checks; empty when the run passed
};

HeldReport RunHeld(const HeldOptions& options);
// The table of a run, for whoever reads the log.
std::string FormatHeld(const HeldOptions& options, const HeldReport& report);
// Rows for the combined benchmark report: the peak RSS against the ceiling.
std::vector<std::string> HeldBenchRows(const HeldOptions& options, const HeldReport& report);

}  // namespace davsite::faults
