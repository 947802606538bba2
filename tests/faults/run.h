// The fault run and the soak: real redis-server, Apache WebDAV and davsite on loopback
// ports, wrk as the load and probes that time every request per route kind.
//
// RunFaults goes through five phases while wrk and the probes keep asking:
//   warm          everything up; the pages, images and static files used later are cached
//   valkey down   redis-server stopped: every page comes from WebDAV, images still answer
//   valkey back   the same redis-server started again on its port: davsite stores and hits
//                 again without a restart
//   webdav down   Apache frozen (SIGSTOP), and a second davsite over a server that accepts
//                 and never answers, sharing the Valkey: cached pages, images and static
//                 files answer, uncached pages fail, each before the request deadline
//   webdav back   Apache resumed: the pages that failed now answer, and so do the pages the
//                 second davsite failed on (nothing of the failures was stored)
// and then audits every Valkey key against the content folder (audit.h). The checks are
// about answers and the deadline only, never about speed; the figures for that are in
// the table, for bench/faults.sh.
//
// RunSoak serves a mixed load for a while and samples the resident memory and the open
// descriptors of davsite.
//
// Thread-safety: one run at a time per process is enough; nothing is shared between runs.
#pragma once

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "faults/audit.h"
#include "faults/probe.h"
#include "faults/proc_stats.h"
#include "faults/wrk.h"

namespace davsite::faults {

// A davsite answer must be complete by the request deadline (30 s after its header); the
// slack is for the transfer.
inline constexpr std::chrono::milliseconds kAnswerBound{31000};

struct FaultOptions {
  std::chrono::seconds phase{5};     // warm, valkey down, valkey back
  std::chrono::seconds outage{14};   // webdav down: longer than a stalled WebDAV call (10 s)
  std::chrono::seconds recovery{8};  // webdav back: longer than the circuit's open time (5 s)
  int wrk_threads = 2;
  int wrk_connections = 8;
  int probe_threads = 2;  // per probe of cached targets
  int cold_threads = 6;   // per probe of uncached pages: enough to open the circuit at once
  int generated_pages = 16;
};

// One davsite's figures.
struct SiteFigures {
  std::string name;
  ProcStats before;  // at the end of its first loaded phase
  ProcStats after;   // at the end of its last loaded phase, load still on
  bool running = false;
  int exit_code = 0;  // when not running
  // The messages of its ERROR records: how often each was logged, and its first record.
  std::map<std::string, std::pair<long, std::string>> errors;
};

struct TaggedSample {
  std::string probe;
  Sample sample;
};

struct Report {
  std::vector<std::string> phases;
  // When each phase's fault ended (one entry per phase).
  std::vector<std::chrono::steady_clock::time_point> phase_ends;
  std::vector<TaggedSample> samples;
  std::vector<SiteFigures> sites;
  WrkResult wrk;
  AuditResult audit;
  // Requests Apache logged while Valkey was down.
  long dav_requests_valkey_down = 0;
  // After Valkey came back: keys stored and "cache hit" records logged since its restart.
  long keys_after_restart = 0;
  long hits_after_restart = 0;
  std::vector<std::string> failures;  // failed checks; empty when the run passed
  double seconds = 0;
};

Report RunFaults(const FaultOptions& options);

struct SoakOptions {
  std::chrono::seconds duration{600};
  std::chrono::seconds warmup{60};  // samples before this are not compared
  std::chrono::seconds every{10};
  int wrk_threads = 2;
  int wrk_connections = 16;
  std::chrono::milliseconds pause{10};  // before each request of a wrk connection and the probe
  int generated_pages = 16;
  double rss_tolerance = 0.10;
};

struct SoakReport {
  Report run;                     // one phase, "soak"
  std::vector<ProcStats> series;  // one sample per interval
  std::size_t warm_index = 0;     // the sample at the end of the warm-up
  long peak_rss_kib = 0;          // the most after the warm-up
  int fds_first = 0;              // the most open descriptors in the first half after it
  int fds_second = 0;             // ... and in the second half
};

SoakReport RunSoak(const SoakOptions& options);
// Rows for the combined benchmark report: the peak RSS after the warm-up against the RSS at
// its end, and the most descriptors of the second half against the first.
std::vector<std::string> SoakBenchRows(const SoakReport& soak);

// The table: per phase and site the requests, the answers by status and p50/p99 per route
// kind; wrk's totals; RSS and descriptors before and after; the audit; the failed checks.
std::string FormatReport(const Report& report);
// Rows for the combined benchmark report (what, ours, reference, ratio, goal; tab-separated):
// each route kind's p99 in the webdav-down phase against its p99 in the warm phase.
std::vector<std::string> BenchRows(const Report& report);

}  // namespace davsite::faults
