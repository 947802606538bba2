#include "faults/run.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <numeric>
#include <set>
#include <thread>

#include "components/images/helpers.h"
#include "faults/content.h"
#include "integration/site_process.h"
#include "support/process.h"
#include "support/scripted_http.h"
#include "support/servers.h"

namespace davsite::faults {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using testsupport::Process;
using testsupport::TempDir;

// The folder path of the WebDAV URL (the one Apache's test instance serves under).
constexpr std::string_view kDavPath = "/remote.php/dav/files/test/website";
// The site names double as probe names and as names in SiteFigures, and are matched by equality.
// The suffix keeps the samples of uncached pages apart, as in "site uncached".
constexpr std::string_view kSiteName = "site";
constexpr std::string_view kHungName = "hung-source site";
constexpr std::string_view kUncached = " uncached";

// One davsite process with its logs.
struct Site {
  Site(std::string site_name, std::map<std::string, std::string> env, const fs::path& logs_dir)
      : name(std::move(site_name)), logs(logs_dir) {
    // The log folder is made before the process starts. StartSite sets port through the pointer;
    // callers still wait with WaitForPort before sending requests.
    fs::create_directories(logs);
    process = testsupport::StartSite(std::move(env), logs, &port);
  }
  fs::path stderrPath() const { return logs / "stderr"; }
  // Without a valid pid the default ProcStats is returned, with -1 in both fields.
  ProcStats stats() const { return process->pid() > 0 ? ReadProcStats(process->pid()) : ProcStats{}; }
  // Records whether the process still runs (and its exit code when not).
  void note(SiteFigures& f) {
    // Must run before the site is stopped on purpose, or that stop would be recorded as an end
    // during the run.
    f.name = name;
    f.running = process->Running();
    if (!f.running) f.exit_code = process->Wait(0ms);
  }

  std::string name;
  fs::path logs;
  std::unique_ptr<Process> process;
  int port = 0;
};

// The servers of a run: the content folder, redis-server, Apache and the main davsite.
struct Stack {
  Stack(const fs::path& dir, int generated)
      : content(MakeContent(dir / "content", generated)),
        root(dir / "content"),
        dav(root, testsupport::RandomPassword()) {
    started = redis.Start() && dav.Start();
    site = std::make_unique<Site>(
        std::string(kSiteName),
        std::map<std::string, std::string>{{"WEBDAV_URL", dav.url()},
                                           {"TEST_PW", dav.password()},
                                           {"VALKEY_ADDR", redis.addr()},
                                           // The load stands for many visitors but comes from one address.
                                           {"IMAGE_MISS_RATE", "0"}},
        dir / "site");
    started = started && testsupport::WaitForPort(site->port, 20s);
  }

  SiteContent content;
  fs::path root;
  testsupport::RedisServer redis;
  testsupport::ApacheDav dav;
  std::unique_ptr<Site> site;
  bool started = false;
};

std::vector<Target> staticTargets() {
  return {{"/css/output.css", Kind::kStatic},
          {"/favicon.png", Kind::kStatic},
          {"/js/htmx.min.js", Kind::kStatic},
          {"/robots.txt", Kind::kStatic}};
}

// The pages of names in language lang, and its home page when home is set.
std::vector<Target> pageTargets(const std::vector<std::string>& names, std::string_view lang, bool home) {
  std::vector<Target> out;
  if (home) out.push_back({fmt::format("/{}/", lang), Kind::kPage});
  for (const auto& n : names) out.push_back({fmt::format("/{}/{}", lang, n), Kind::kPage});
  return out;
}

// The covers of the pages at the given widths, with the renditions they ask for.
std::vector<Target> imageTargets(const std::vector<std::string>& names, const std::vector<int>& widths,
                                 std::vector<ImageRequest>& requested) {
  // Grows out and requested in step, one entry per UID and width, because the audit later needs
  // the list of renditions asked for. Two names at widths 200 and 400 add four entries to each. A
  // name whose cover path yields no UID is left out of both.
  std::vector<Target> out;
  for (const auto& n : names) {
    auto uid = images::UIDFromPath("/" + n + "/cover.jpg");
    if (!uid) continue;
    for (int w : widths) {
      out.push_back({fmt::format("/de/images/{}?w={}", *uid, w), Kind::kImage});
      requested.push_back({*uid, images::Options{.Width = w}});
    }
  }
  return out;
}

std::vector<Target> concat(std::initializer_list<std::vector<Target>> parts) {
  std::vector<Target> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

std::vector<std::string> slice(const std::vector<std::string>& v, std::size_t from, std::size_t to) {
  // Both ends are clamped to the size: of 5 entries, 4 to 8 gives the last one and 6 to 8 gives
  // none. from must not exceed to.
  return {v.begin() + static_cast<std::ptrdiff_t>(std::min(from, v.size())),
          v.begin() + static_cast<std::ptrdiff_t>(std::min(to, v.size()))};
}

valkey::Options valkeyAt(const std::string& addr) {
  valkey::Options o;
  o.addr = addr;
  return o;
}

long countKeys(const std::string& addr) {
  auto client = valkey::Client::New(valkeyAt(addr));
  if (!client) return -1;
  long n = 0;
  std::uint64_t cursor = 0;
  // Cursor 0 both starts and ends a scan, hence the test after the body; an empty page with
  // another cursor does not end it. SCAN may return a key twice, so the count is an upper figure,
  // good enough for the test against zero. An error on the way gives -1, not a partial count.
  do {
    auto page = (*client)->Scan(platform::Context::Background(), cursor, "*");
    if (!page) return -1;
    n += static_cast<long>(page->keys.size());
    cursor = page->cursor;
  } while (cursor != 0);
  return n;
}

long countOccurrences(std::string_view text, std::string_view what) {
  long n = 0;
  // Continues after each match, so matches never overlap: "aa" is found twice in "aaaa". what must
  // not be empty, or the search would not advance.
  for (auto at = text.find(what); at != std::string_view::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

std::string statusCounts(const std::map<int, long>& counts) {
  // Lists statuses in ascending order, with 0 as "none": one missing answer and twelve 200s give
  // "none x1, 200 x12".
  std::vector<std::string> parts;
  for (const auto& [status, n] : counts)
    parts.push_back(fmt::format("{} x{}", status == 0 ? "none" : std::to_string(status), n));
  return parts.empty() ? "-" : fmt::format("{}", fmt::join(parts, ", "));
}

// The p-th quantile (0..1) of the times, or -1 without any.
double quantile(std::vector<double> ms, double p) {
  if (ms.empty()) return -1;
  std::sort(ms.begin(), ms.end());
  // Nearest rank, counted from zero: for 10 times, p = 0.5 gives ceil(5) - 1 = 4, the fifth
  // smallest, and p = 0.99 gives ceil(9.9) - 1 = 9, the largest. With few samples the p99 is
  // therefore simply the slowest one.
  const auto i = static_cast<std::size_t>(std::max(0.0, std::ceil(p * static_cast<double>(ms.size())) - 1));
  return ms[std::min(i, ms.size() - 1)];
}

std::vector<double> times(const Report& r, int phase, std::string_view probe, Kind kind) {
  std::vector<double> out;
  for (const auto& t : r.samples) {
    if (t.sample.phase == phase && t.probe == probe && t.sample.target.kind == kind) out.push_back(t.sample.ms);
  }
  return out;
}

// What the answers of one probe in one phase must be.
enum class Expect {
  kOk,            // every answer 200
  kFail,          // every answer a server error, of those that ended before the phase did
                  // (a request still waiting when the fault ends may well succeed)
  kEventuallyOk,  // the last answer for each target 200
};

// One row of the expected behaviour; why serves only to explain a failure in the report.
struct Expectation {
  int phase;
  std::string probe;
  Expect expect;
  std::string why;
};

void checkExpectation(Report& r, const Expectation& e) {
  std::vector<const Sample*> mine;
  const auto phase = static_cast<std::size_t>(e.phase);
  for (const auto& t : r.samples) {
    if (t.sample.phase != e.phase || t.probe != e.probe) continue;
    // Only kFail looks at phase_ends, so a run without phase ends can still use the other two
    // kinds.
    if (e.expect == Expect::kFail && phase < r.phase_ends.size() && t.sample.end > r.phase_ends[phase]) continue;
    mine.push_back(&t.sample);
  }
  const std::string where = fmt::format("{}, {}", r.phases[phase], e.probe);
  // No samples is a failure in itself, since otherwise a probe that was never aimed, or had an
  // empty list, would pass unnoticed.
  if (mine.empty()) {
    r.failures.push_back(fmt::format("{}: no request was answered ({})", where, e.why));
    return;
  }
  std::map<std::string, const Sample*> last;
  std::map<int, long> bad;
  std::set<std::string> examples;
  for (const Sample* s : mine) {
    // Samples of a probe stay in the order they were recorded, so overwriting leaves the latest
    // answer for each path.
    last[s->target.path] = s;
    const bool ok = s->status == 200;
    // Status 0 is below 500 and so breaks kFail too: an unreachable source must lead to a server
    // error, not to silence.
    if ((e.expect == Expect::kOk && !ok) || (e.expect == Expect::kFail && s->status < 500)) {
      ++bad[s->status];
      // The set drops repeated paths, so the message names up to three different ones.
      if (examples.size() < 3) examples.insert(s->target.path);
    }
  }
  if (e.expect == Expect::kEventuallyOk) {
    for (const auto& [path, s] : last) {
      if (s->status != 200)
        r.failures.push_back(fmt::format("{}: {} still answers {} ({})", where, path, s->status, e.why));
    }
  } else if (!bad.empty()) {
    r.failures.push_back(
        fmt::format("{}: {} of {} answers were {} ({}; e.g. {})", where,
                    std::accumulate(bad.begin(), bad.end(), 0L, [](long a, auto& kv) { return a + kv.second; }),
                    mine.size(), statusCounts(bad), e.why, fmt::join(examples, " ")));
  }
}

// Checks that hold for every request of a run: answered, and before the deadline.
void checkDeadlines(Report& r) {
  // The probes wait up to 40 s by default, longer than kAnswerBound, so an answer after 35 s is
  // still measured and counted as late, while one that never comes counts as unanswered, and as
  // late too if its wait passed the bound.
  long unanswered = 0, late = 0;
  double slowest = 0;
  for (const auto& t : r.samples) {
    if (t.sample.status == 0 || t.sample.timed_out) ++unanswered;
    if (t.sample.ms > static_cast<double>(kAnswerBound.count())) ++late;
    slowest = std::max(slowest, t.sample.ms);
  }
  if (unanswered) r.failures.push_back(fmt::format("{} probe requests got no answer", unanswered));
  if (late)
    r.failures.push_back(
        fmt::format("{} probe requests took longer than the deadline (slowest {:.0f} ms)", late, slowest));
  // Without a parsed summary the figures of wrk prove nothing, so that is reported instead of
  // comparing them.
  if (!r.wrk.parsed) {
    r.failures.push_back("wrk printed no summary");
  } else {
    if (r.wrk.timeouts) r.failures.push_back(fmt::format("wrk: {} requests timed out", r.wrk.timeouts));
    if (r.wrk.max_ms > static_cast<double>(kAnswerBound.count())) {
      r.failures.push_back(fmt::format("wrk: the slowest answer took {:.0f} ms", r.wrk.max_ms));
    }
  }
}

void checkSites(Report& r) {
  for (const auto& s : r.sites) {
    // Uses the state that note recorded, not the present one.
    if (!s.running) r.failures.push_back(fmt::format("{} ended during the run (exit code {})", s.name, s.exit_code));
  }
}

// Counts the ERROR records of a log by message (the text before the first attribute).
std::map<std::string, std::pair<long, std::string>> errorMessages(std::string_view log) {
  constexpr std::string_view kMark = " ERROR ";
  std::map<std::string, std::pair<long, std::string>> out;
  for (auto at = log.find(kMark); at != std::string_view::npos; at = log.find(kMark, at + 1)) {
    // A record such as " ERROR open failed path=/x" is keyed "open failed": the first '=' is
    // found, then the last space before it. Without a '=' the whole rest of the line is the key. A
    // last line without a newline works as well, since substr cuts the length to what is there.
    auto line = log.substr(at + kMark.size(), log.find('\n', at) - at - kMark.size());
    const auto eq = line.find('=');
    const auto space = eq == std::string_view::npos ? line.size() : line.rfind(' ', eq);
    auto& [n, first] = out[std::string(line.substr(0, space == std::string_view::npos ? line.size() : space))];
    // The count starts at zero for a new key, so only the first record is kept as the example, cut
    // to 300 characters.
    if (n++ == 0) first = std::string(line.substr(0, 300));
  }
  return out;
}

// Stops the site, counts its error records and reports what a sanitizer wrote to its log,
// at any time of the run including its end.
void stopAndCheckLog(Report& r, Site& site) {
  // The stop comes before the read because some sanitizer reports, such as those on leaks, are
  // written only when the process exits.
  site.process->Stop();
  const std::string log = testsupport::ReadFile(site.stderrPath());
  // The errors go into the entry of the same name, so r.sites must be filled before this call;
  // without an entry they are dropped.
  for (auto& f : r.sites) {
    if (f.name == site.name) f.errors = errorMessages(log);
  }
  for (std::string_view mark :
       {"ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:", "WARNING: ThreadSanitizer"}) {
    // Reports the first place of each mark only, with up to 400 characters from there on.
    if (const auto at = log.find(mark); at != std::string::npos) {
      r.failures.push_back(fmt::format("{}: a sanitizer report in its log: {}", site.name, log.substr(at, 400)));
    }
  }
}

void audit(Report& r, const std::string& addr, const fs::path& root, const std::vector<ImageRequest>& requested) {
  // Needs a running Valkey. Failing to connect is itself a failed check, so a skipped audit cannot
  // pass for a good one.
  auto client = valkey::Client::New(valkeyAt(addr));
  if (!client) {
    r.failures.push_back("the audit could not reach Valkey: " + client.error()->Error());
    return;
  }
  r.audit = AuditCache(**client, root, requested);
  for (const auto& p : r.audit.problems) r.failures.push_back("cache audit: " + p);
}

void collect(Report& r, Probe& p) {
  // Joins the threads first, so that requests still under way are in the copy that Samples
  // returns.
  p.Stop();
  for (auto& s : p.Samples()) r.samples.push_back({p.name(), std::move(s)});
}

}  // namespace

Report RunFaults(const FaultOptions& o) {
  const auto start = std::chrono::steady_clock::now();
  Report report;
  report.phases = {"warm", "valkey down", "valkey back", "webdav down", "webdav back"};
  TempDir work("davsite-faults");
  Stack stack(work.path(), o.generated_pages);
  testsupport::ScriptedHttpServer hung([](const testsupport::HttpRequest&) {
    testsupport::ScriptedAnswer a;
    a.stall = true;
    return a;
  });
  // Started now: its start-up check of the source waits for the hung server first.
  Site hungSite(std::string(kHungName),
                {{"WEBDAV_URL", hung.url() + std::string(kDavPath)},
                 {"TEST_PW", stack.dav.password()},
                 {"VALKEY_ADDR", stack.redis.addr()},
                 {"IMAGE_MISS_RATE", "0"}},
                work.path() / "hung");
  if (!stack.started || !testsupport::WaitForPort(hungSite.port, 30s)) {
    report.failures.push_back("the servers did not start");
    return report;
  }
  Site& site = *stack.site;

  // The generated pages in four groups: cached from the start, first asked for while Valkey
  // is down, while WebDAV is down, and of the hung-source site.
  const auto& gen = stack.content.generated;
  const std::size_t q = gen.size() / 4;
  std::vector<std::string> cached = slice(stack.content.pages, 0, stack.content.pages.size() - gen.size());
  for (const auto& n : slice(gen, 0, q)) cached.push_back(n);
  const auto coldValkey = pageTargets(slice(gen, q, 2 * q), "en", false);
  const auto coldDav = pageTargets(slice(gen, 2 * q, 3 * q), "en", false);
  const auto coldHung = pageTargets(slice(gen, 3 * q, gen.size()), "en", false);
  std::vector<ImageRequest> requested;
  const auto fast =
      concat({staticTargets(), pageTargets(cached, "de", true), imageTargets(cached, {200, 400}, requested)});

  const std::string siteUncached = std::string(kSiteName) + std::string(kUncached);
  const std::string hungUncached = std::string(kHungName) + std::string(kUncached);
  Probe siteFast(std::string(kSiteName), site.port, o.probe_threads);
  Probe siteCold(siteUncached, site.port, o.cold_threads);
  Probe hungFast(std::string(kHungName), hungSite.port, o.probe_threads);
  Probe hungCold(hungUncached, hungSite.port, o.cold_threads);
  Wrk wrk(work.path(), site.port, fast, o.wrk_threads, o.wrk_connections,
          std::chrono::duration_cast<std::chrono::seconds>(kAnswerBound));
  SiteFigures siteFig, hungFig;

  // warm
  siteFast.Aim(0, fast);
  const auto phaseEnd = [&] { report.phase_ends.push_back(std::chrono::steady_clock::now()); };
  std::this_thread::sleep_for(o.phase);
  phaseEnd();
  siteFig.before = site.stats();
  // valkey down
  const auto davLogAt = testsupport::ReadFile(stack.dav.accessLog()).size();
  stack.redis.Stop();
  siteFast.Aim(1, fast);
  siteCold.Aim(1, coldValkey);
  std::this_thread::sleep_for(o.phase);
  phaseEnd();
  siteCold.Aim(1, {});
  report.dav_requests_valkey_down =
      countOccurrences(std::string_view(testsupport::ReadFile(stack.dav.accessLog())).substr(davLogAt), "\n");
  // valkey back
  const bool restarted = stack.redis.Start();
  const auto logAt = testsupport::ReadFile(site.stderrPath()).size();
  siteFast.Aim(2, fast);
  std::this_thread::sleep_for(o.phase);
  phaseEnd();
  report.keys_after_restart = countKeys(stack.redis.addr());
  report.hits_after_restart =
      countOccurrences(std::string_view(testsupport::ReadFile(site.stderrPath())).substr(logAt), "cache hit");
  // webdav down: Apache frozen, and the second site's source never answers
  stack.dav.Pause();
  siteFast.Aim(3, fast);
  siteCold.Aim(3, coldDav);
  hungFig.before = hungSite.stats();
  hungFast.Aim(3, fast);
  hungCold.Aim(3, coldHung);
  std::this_thread::sleep_for(o.outage);
  phaseEnd();
  hungFig.after = hungSite.stats();
  hungSite.note(hungFig);
  hungFast.Aim(3, {});
  hungCold.Aim(3, {});
  siteCold.Aim(3, {});
  // webdav back: what failed meanwhile answers now, on both sites' entries
  stack.dav.Resume();
  siteFast.Aim(4, fast);
  siteCold.Aim(4, concat({coldDav, coldHung}));
  std::this_thread::sleep_for(o.recovery);
  phaseEnd();
  siteFig.after = site.stats();
  siteFast.Aim(4, {});
  siteCold.Aim(4, {});

  report.wrk = wrk.Finish();
  for (Probe* p : {&siteFast, &siteCold, &hungFast, &hungCold}) collect(report, *p);
  site.note(siteFig);
  report.sites = {siteFig, hungFig};

  if (!restarted) report.failures.push_back("redis-server did not start again");
  for (const auto& e : std::vector<Expectation>{
           {0, std::string(kSiteName), Expect::kOk, "everything up"},
           {1, std::string(kSiteName), Expect::kOk, "pages from WebDAV, images made anew"},
           {1, siteUncached, Expect::kOk, "pages from WebDAV"},
           {2, std::string(kSiteName), Expect::kOk, "Valkey back"},
           {3, std::string(kSiteName), Expect::kOk, "cached pages, images and static files"},
           {3, siteUncached, Expect::kFail, "uncached pages with WebDAV frozen"},
           {3, std::string(kHungName), Expect::kOk, "cached pages, images and static files"},
           {3, hungUncached, Expect::kFail, "uncached pages with a source that never answers"},
           {4, std::string(kSiteName), Expect::kOk, "WebDAV back"},
           {4, siteUncached, Expect::kEventuallyOk, "no failure was stored"},
       }) {
    checkExpectation(report, e);
  }
  if (report.dav_requests_valkey_down <= 0) report.failures.push_back("Apache logged no request while Valkey was down");
  if (report.keys_after_restart <= 0) report.failures.push_back("no key was stored after Valkey came back");
  if (report.hits_after_restart <= 0) report.failures.push_back("no cache hit was logged after Valkey came back");
  checkDeadlines(report);
  checkSites(report);
  stopAndCheckLog(report, hungSite);
  stopAndCheckLog(report, site);
  audit(report, stack.redis.addr(), stack.root, requested);
  report.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return report;
}

SoakReport RunSoak(const SoakOptions& o) {
  const auto start = std::chrono::steady_clock::now();
  SoakReport soak;
  Report& report = soak.run;
  report.phases = {"soak"};
  TempDir work("davsite-soak");
  Stack stack(work.path(), o.generated_pages);
  if (!stack.started) {
    report.failures.push_back("the servers did not start");
    return soak;
  }
  Site& site = *stack.site;
  std::vector<ImageRequest> requested;
  const auto& pages = stack.content.pages;
  const auto targets =
      concat({staticTargets(), pageTargets(pages, "de", true), pageTargets(stack.content.generated, "en", true),
              imageTargets(pages, {200, 400, 800}, requested)});
  // A single client with a pause is enough here: it supplies samples per route kind, while wrk
  // makes the load.
  Probe probe(std::string(kSiteName), site.port, 1, o.pause);
  probe.Aim(0, targets);
  Wrk wrk(work.path(), site.port, targets, o.wrk_threads, o.wrk_connections,
          std::chrono::duration_cast<std::chrono::seconds>(kAnswerBound), o.pause);
  const auto end = std::chrono::steady_clock::now() + o.duration;
  // Sample i is taken (i + 1) intervals after the start.
  soak.warm_index = static_cast<std::size_t>(std::max<long>(1, o.warmup / o.every) - 1);
  // Advancing from next rather than from the current time keeps the intervals from drifting. With
  // the defaults, 60 s / 10 s = 6 gives warm_index 5, the sample taken after 60 s.
  for (auto next = std::chrono::steady_clock::now() + o.every; next <= end; next += o.every) {
    std::this_thread::sleep_until(next);
    soak.series.push_back(site.stats());
  }
  report.wrk = wrk.Finish();
  collect(report, probe);
  SiteFigures fig;
  site.note(fig);
  // A duration too short to reach the warm-up sample has nothing to compare and is reported as a
  // failure below.
  if (soak.series.size() > soak.warm_index) {
    fig.before = soak.series[soak.warm_index];
    fig.after = soak.series.back();
    // The Valkey pool opens and keeps connections as the load asks, so the count moves
    // within a range; a leak shows as the second half of the soak going above the first.
    const std::size_t half = soak.warm_index + (soak.series.size() - soak.warm_index) / 2;
    // With 60 samples and warm_index 5, half is 5 + 55 / 2 = 32: samples 5 to 31 form the first
    // half, 32 to 59 the second. The peak memory covers both halves.
    for (std::size_t i = soak.warm_index; i < soak.series.size(); ++i) {
      soak.peak_rss_kib = std::max(soak.peak_rss_kib, soak.series[i].rss_kib);
      int& most = i < half ? soak.fds_first : soak.fds_second;
      most = std::max(most, soak.series[i].fds);
    }
    // At the default tolerance of 0.10, a site at 100000 KiB after the warm-up may peak at 110000
    // KiB. It is the peak that counts, not the last sample.
    if (static_cast<double>(soak.peak_rss_kib) > static_cast<double>(fig.before.rss_kib) * (1 + o.rss_tolerance)) {
      report.failures.push_back(fmt::format("resident memory grew from {} KiB after the warm-up to {} KiB",
                                            fig.before.rss_kib, soak.peak_rss_kib));
    }
    // There is no tolerance here: one descriptor more than the most of the first half fails the
    // soak.
    if (soak.fds_second > soak.fds_first) {
      report.failures.push_back(
          fmt::format("open descriptors grew: at most {} in the first half after the warm-up, {} in the second",
                      soak.fds_first, soak.fds_second));
    }
  } else {
    report.failures.push_back("the soak ended before its warm-up");
  }
  report.sites = {fig};
  // The soak records no phase ends, which kOk does not need.
  checkExpectation(report, {0, std::string(kSiteName), Expect::kOk, "moderate load"});
  checkDeadlines(report);
  checkSites(report);
  stopAndCheckLog(report, site);
  audit(report, stack.redis.addr(), stack.root, requested);
  report.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return soak;
}

std::vector<std::string> SoakBenchRows(const SoakReport& s) {
  // Both values are divisors below, so without usable figures there are no rows at all.
  if (s.run.sites.empty() || s.run.sites[0].before.rss_kib <= 0 || s.fds_first <= 0) return {};
  const long warm = s.run.sites[0].before.rss_kib;
  return {fmt::format("soak: peak RSS after the warm-up vs at its end\t{:.1f} MB\t{:.1f} MB\t{:.2f}\t<= 1.10",
                      static_cast<double>(s.peak_rss_kib) / 1024, static_cast<double>(warm) / 1024,
                      static_cast<double>(s.peak_rss_kib) / static_cast<double>(warm)),
          fmt::format("soak: most open descriptors, second half vs first\t{}\t{}\t{:.2f}\t<= 1.00", s.fds_second,
                      s.fds_first, static_cast<double>(s.fds_second) / s.fds_first)};
}

std::string FormatReport(const Report& r) {
  std::string out = fmt::format("{:<12} {:<26} {:>8}  {:<28}", "phase", "probe", "requests", "answers");
  for (Kind k : kKinds) out += fmt::format(" {:>18}", fmt::format("{} p50/p99 ms", KindName(k)));
  out += "\n";
  std::vector<std::string> probes;
  for (const auto& t : r.samples) {
    // Keeps the probes in the order of their first sample, which is the order in which they were
    // collected.
    if (std::find(probes.begin(), probes.end(), t.probe) == probes.end()) probes.push_back(t.probe);
  }
  for (std::size_t phase = 0; phase < r.phases.size(); ++phase) {
    for (const auto& probe : probes) {
      std::map<int, long> statuses;
      long n = 0;
      for (const auto& t : r.samples) {
        if (t.sample.phase == static_cast<int>(phase) && t.probe == probe) ++statuses[t.sample.status], ++n;
      }
      // A probe that recorded nothing in a phase gets no line, so idle phases do not fill the
      // table.
      if (n == 0) continue;
      out += fmt::format("{:<12} {:<26} {:>8}  {:<28}", r.phases[phase], probe, n, statusCounts(statuses));
      for (Kind k : kKinds) {
        const auto ms = times(r, static_cast<int>(phase), probe, k);
        out += fmt::format(" {:>18}",
                           ms.empty() ? "-" : fmt::format("{:.1f} / {:.1f}", quantile(ms, 0.5), quantile(ms, 0.99)));
      }
      out += "\n";
    }
  }
  out += fmt::format(
      "wrk on {}: {} requests, answers {}; timeouts {}, errors connect {} read {} write {}; slowest {:.0f} ms\n",
      kSiteName, r.wrk.requests, statusCounts(r.wrk.statuses), r.wrk.timeouts, r.wrk.connect_errors, r.wrk.read_errors,
      r.wrk.write_errors, r.wrk.max_ms);
  for (const auto& s : r.sites) {
    out += fmt::format("{}: RSS {:.1f} -> {:.1f} MB, open descriptors {} -> {}, {}\n", s.name,
                       static_cast<double>(s.before.rss_kib) / 1024, static_cast<double>(s.after.rss_kib) / 1024,
                       s.before.fds, s.after.fds, s.running ? "running" : fmt::format("ended ({})", s.exit_code));
    for (const auto& [message, seen] : s.errors) {
      out += fmt::format("  ERROR {} x{}, first: {}\n", message, seen.first, seen.second);
    }
  }
  // Tells the fault run with its five phases from the soak with one, where these three figures are
  // never set.
  if (r.phases.size() > 2) {
    out += fmt::format(
        "while Valkey was down: {} requests to WebDAV; after it came back: {} keys stored, {} cache hits logged\n",
        r.dav_requests_valkey_down, r.keys_after_restart, r.hits_after_restart);
  }
  std::vector<std::string> kinds;
  for (const auto& [prefix, n] : r.audit.keys) kinds.push_back(fmt::format("{} x{}", prefix, n));
  out += fmt::format("cache audit: {} ({} problems)\n",
                     kinds.empty() ? "no keys" : fmt::format("{}", fmt::join(kinds, ", ")), r.audit.problems.size());
  out += fmt::format("run time {:.0f} s; failed checks: {}\n", r.seconds, r.failures.size());
  for (const auto& f : r.failures) out += "  " + f + "\n";
  return out;
}

std::vector<std::string> BenchRows(const Report& r) {
  std::vector<std::string> rows;
  const auto down = std::find(r.phases.begin(), r.phases.end(), "webdav down");
  // A soak report has no such phase and yields no rows.
  if (down == r.phases.end()) return rows;
  const int phase = static_cast<int>(down - r.phases.begin());
  for (Kind k : kKinds) {
    // The exact name selects the cached targets of the main site, without those of "site
    // uncached". A p99 of 3 ms against 2 ms when healthy gives the ratio 1.50.
    const double ours = quantile(times(r, phase, kSiteName, k), 0.99);
    const double ref = quantile(times(r, 0, kSiteName, k), 0.99);
    // quantile returns -1 for a kind without samples; this skips the row and also prevents a
    // division by zero.
    if (ours < 0 || ref <= 0) continue;
    rows.push_back(fmt::format("faults: cached {} p99, WebDAV frozen vs healthy\t{:.2f} ms\t{:.2f} ms\t{:.2f}\t<= 2",
                               KindName(k), ours, ref, ours / ref));
  }
  return rows;
}

}  // namespace davsite::faults
