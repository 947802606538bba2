/*
 * Runs wrk in the background and turns its printed report into figures. The constructor writes
 * wrk.lua into dir, made of the target paths, the fixed script and, with a pause, a delay
 * function, then starts wrk with its output going to wrk.out. Finish interrupts that process,
 * waits for it and hands the text of the file to ParseWrkSummary. The line formats in the script's
 * done() and in the parser's sscanf calls must therefore change together.
 */
#include "faults/wrk.h"

#include <fmt/format.h>

#include <csignal>
#include <cstdio>
#include <sstream>

namespace davsite::faults {
namespace {

// Sends the paths in turn from a random start per thread; the counts are globals so that
// done() can collect them from every thread.
constexpr const char* kScript = R"(
counts = {}
local threads = {}
local i = 0
function setup(thread) table.insert(threads, thread) end
function init(args) math.randomseed(os.time() + tonumber(tostring({}):sub(8), 16)); i = math.random(#paths) end
function request() i = i % #paths + 1; return wrk.format("GET", paths[i]) end
function response(status, headers, body) counts[status] = (counts[status] or 0) + 1 end
function done(summary, latency, requests)
  io.write(string.format("wrk-summary requests=%d timeouts=%d connect=%d read=%d write=%d max_us=%d\n",
    summary.requests, summary.errors.timeout, summary.errors.connect, summary.errors.read,
    summary.errors.write, latency.max))
  for _, t in ipairs(threads) do
    for s, n in pairs(t:get("counts")) do io.write(string.format("wrk-status %d %d\n", s, n)) end
  end
end
)";

}  // namespace

Wrk::Wrk(const std::filesystem::path& dir, int port, const std::vector<Target>& targets, int threads, int connections,
         std::chrono::seconds timeout, std::chrono::milliseconds pause)
    : out_(dir / "wrk.out") {
  std::string script = "paths = {\n";
  for (const auto& t : targets) script += fmt::format("  \"{}\",\n", t.path);
  script += "}\n";
  script += kScript;
  // wrk waits the milliseconds that a global delay() returns; with no pause the function is left
  // out altogether.
  if (pause.count() > 0) script += fmt::format("function delay() return {} end\n", pause.count());
  testsupport::WriteFile(dir / "wrk.lua", script);
  // Longer than any run: Finish ends it.
  process_.Start(testsupport::Command({"wrk", "-t" + std::to_string(threads), "-c" + std::to_string(connections),
                                       "-d3600s", "--timeout", std::to_string(timeout.count()) + "s", "-s",
                                       (dir / "wrk.lua").string(), fmt::format("http://127.0.0.1:{}/", port)})
                     .Out(out_));
}

WrkResult Wrk::Finish() {
  // On SIGINT wrk ends its run early and reports as at the end of its time.
  process_.Signal(SIGINT);
  // done() runs after the signal, so reading the file before wrk exits could miss the summary or
  // some status lines.
  process_.Wait(std::chrono::seconds(60));
  process_.Stop();
  return ParseWrkSummary(testsupport::ReadFile(out_));
}

WrkResult ParseWrkSummary(const std::string& text) {
  WrkResult r;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    long max_us = 0;
    int status = 0;
    long count = 0;
    // A status line differs from this format before the first number, so it converts nothing and
    // leaves the figures in r untouched.
    if (std::sscanf(line.c_str(), "wrk-summary requests=%ld timeouts=%ld connect=%ld read=%ld write=%ld max_us=%ld",
                    &r.requests, &r.timeouts, &r.connect_errors, &r.read_errors, &r.write_errors, &max_us) == 6) {
      r.parsed = true;
      r.max_ms = static_cast<double>(max_us) / 1000.0;
    } else if (std::sscanf(line.c_str(), "wrk-status %d %ld", &status, &count) == 2) {
      // Threads report their own counts, so a status can come up once per thread: 200 with 40 and
      // 200 with 60 add up to 100.
      r.statuses[status] += count;
    }
  }
  return r;
}

}  // namespace davsite::faults
