// Wrk: wrk as the load generator of a run, in the background. Its Lua script sends the
// targets in turn and counts the answers by status; Finish stops it (SIGINT, after which
// wrk prints its summary as at the end of its time) and reads the figures.
//
// Thread-safety: none; use from one thread.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "faults/probe.h"
#include "support/process.h"

namespace davsite::faults {

struct WrkResult {
  bool parsed = false;  // false when wrk printed no summary (it did not run or crashed)
  long requests = 0;
  long timeouts = 0;  // requests without an answer within wrk's --timeout
  long connect_errors = 0;
  long read_errors = 0;
  long write_errors = 0;
  double max_ms = 0;  // the slowest answer
  std::map<int, long> statuses;
};

class Wrk {
 public:
  // Starts wrk with threads x connections on 127.0.0.1:port over targets; a request
  // without an answer after timeout counts as a timeout. With a pause, each connection
  // waits that long before each request (a moderate load instead of as fast as it goes).
  Wrk(const std::filesystem::path& dir, int port, const std::vector<Target>& targets, int threads, int connections,
      std::chrono::seconds timeout, std::chrono::milliseconds pause = {});
  // Stops wrk and returns what it counted.
  WrkResult Finish();

 private:
  std::filesystem::path out_;
  testsupport::Process process_;
};

// Reads the lines the script prints at the end of a wrk run.
WrkResult ParseWrkSummary(const std::string& text);

}  // namespace davsite::faults
