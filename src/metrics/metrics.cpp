/*
 * Turns the counters kept by other modules into Prometheus text on demand. Registry::Scrape joins
 * two lists of metric families: the build gauge, which the library's registry holds from
 * construction on, and the families that StatsCollector builds afresh from the source pointers.
 * Each collect function reads one part's counters, fills its families through the add helpers and
 * moves them into the shared output vector. No figures are kept between scrapes, so a scrape shows
 * the sources as they stand at that moment.
 */
#include "metrics/metrics.h"

#include <prometheus/collectable.h>
#include <prometheus/gauge.h>
#include <prometheus/metric_family.h>
#include <prometheus/registry.h>
#include <prometheus/text_serializer.h>

#include <sstream>
#include <vector>

#include "components/images/images.h"
#include "components/images/stats.h"
#include "filesystem/cache/cache.h"
#include "filesystem/webdav/webdav.h"
#include "handlers/answers/answers.h"
#include "internal/process.h"
#include "metrics/build_info.h"
#include "metrics/http_stats.h"
#include "valkey/client.h"

namespace davsite::metrics {

namespace prom = prometheus;

namespace {

using Labels = std::vector<prom::ClientMetric::Label>;

// A family under its own name, as the conventional process_* ones are.
prom::MetricFamily plainFamily(std::string name, std::string help, prom::MetricType type) {
  prom::MetricFamily f;
  f.name = std::move(name);
  f.help = std::move(help);
  f.type = type;
  return f;
}

// Puts the site's prefix before the name, so callers pass it bare: "cache_hits_total" becomes
// "davsite_cache_hits_total".
prom::MetricFamily family(std::string name, std::string help, prom::MetricType type) {
  return plainFamily("davsite_" + std::move(name), std::move(help), type);
}

void addCounter(prom::MetricFamily& f, Labels labels, double value) {
  prom::ClientMetric m;
  m.label = std::move(labels);
  // A ClientMetric has a member for each metric type, and the serializer reads the one that the
  // family's type names. The family passed in must therefore be a Counter, or the value set here
  // would not be the one written.
  m.counter.value = value;
  f.metric.push_back(std::move(m));
}

void addGauge(prom::MetricFamily& f, Labels labels, double value) {
  prom::ClientMetric m;
  m.label = std::move(labels);
  m.gauge.value = value;
  f.metric.push_back(std::move(m));
}

// Converts the histogram's separate bucket counts into the running totals that Prometheus expects,
// where each bucket also holds everything below its bound. Counts of 3, 2 and 0 become 3, 5 and 5.
// Buckets, count and sum come from a single Read.
void addHistogram(prom::MetricFamily& f, Labels labels, const platform::LatencyHistogram& h) {
  const auto s = h.Read();
  prom::ClientMetric m;
  m.label = std::move(labels);
  std::uint64_t cumulative = 0;
  for (std::size_t i = 0; i < platform::LatencyHistogram::kBounds.size(); ++i) {
    cumulative += s.counts[i];
    m.histogram.bucket.push_back({cumulative, platform::LatencyHistogram::kBounds[i]});
  }
  // The last bucket has no upper bound and takes the total count, so observations above the
  // largest bound show up here and the bucket agrees with sample_count.
  m.histogram.bucket.push_back({s.count, std::numeric_limits<double>::infinity()});
  m.histogram.sample_count = s.count;
  m.histogram.sample_sum = s.sum_seconds;
  f.metric.push_back(std::move(m));
}

// Reads the sources' counters when scraped.
class StatsCollector final : public prom::Collectable {
 public:
  explicit StatsCollector(Sources s) : s_(s) {}

  std::vector<prom::MetricFamily> Collect() const override {
    std::vector<prom::MetricFamily> out;
    collectProcess(out);
    if (s_.http) collectHttp(out);
    // Called without a check, unlike its neighbours, because it draws on two sources and tests for
    // both itself.
    collectCache(out);
    if (s_.webdav) collectWebDav(out);
    if (s_.valkey) collectValkey(out);
    if (s_.images) collectImages(out);
    if (s_.cache) collectRefresh(out);
    if (s_.answers) collectAnswers(out);
    return out;
  }

 private:
  static void collectProcess(std::vector<prom::MetricFamily>& out) {
    const auto p = ReadProcess();
    // A failed read drops the process families from this scrape; zeros would look like real
    // figures. The other families still go out.
    if (!p) return;
    const struct {
      const char* name;
      const char* help;
      prom::MetricType type;
      double value;
    } figures[] = {
        {"process_cpu_seconds_total", "User and system CPU time spent, in seconds.", prom::MetricType::Counter,
         p->cpu_seconds},
        {"process_resident_memory_bytes", "Resident memory size in bytes.", prom::MetricType::Gauge, p->resident_bytes},
        {"process_virtual_memory_bytes", "Virtual memory size in bytes.", prom::MetricType::Gauge, p->virtual_bytes},
        {"process_open_fds", "Number of open file descriptors.", prom::MetricType::Gauge, p->open_fds},
        {"process_max_fds", "Maximum number of open file descriptors.", prom::MetricType::Gauge, p->max_fds},
        {"process_start_time_seconds", "Start time of the process since the Unix epoch, in seconds.",
         prom::MetricType::Gauge, p->start_time_unix},
    };
    for (const auto& f : figures) {
      auto fam = plainFamily(f.name, f.help, f.type);
      if (f.type == prom::MetricType::Counter) addCounter(fam, {}, f.value);
      else addGauge(fam, {}, f.value);
      out.push_back(std::move(fam));
    }
  }

  void collectHttp(std::vector<prom::MetricFamily>& out) const {
    auto requests = family("http_requests_total", "Requests answered, by route pattern and status class.",
                           prom::MetricType::Counter);
    auto latency = family("http_request_duration_seconds", "Time from routing to the handler's return, by route.",
                          prom::MetricType::Histogram);
    auto bytes =
        family("http_response_bytes_total", "Body bytes of the answers, as sent, by route.", prom::MetricType::Counter);
    static constexpr const char* kClasses[] = {"1xx", "2xx", "3xx", "4xx", "5xx"};
    // The callback runs while Each holds the map's shared lock. Requests on known patterns go on
    // being counted meanwhile, but the first request of a new pattern waits until the walk ends.
    // As the counters are read one after another, a request finishing during the walk may appear
    // in one family and not yet in another.
    s_.http->Each([&](const std::string& pattern, const HttpStats::Route& r) {
      addCounter(bytes, {{"route", pattern}}, static_cast<double>(r.bytes.Value()));
      for (std::size_t i = 0; i < r.by_class.size(); ++i) {
        const auto n = r.by_class[i].Value();
        // Classes without an answer get no series: a route that has only given 2xx and 4xx answers
        // yields two lines, not five. The index ties by_class to kClasses, so the two must keep
        // the same order.
        if (n != 0) addCounter(requests, {{"code", kClasses[i]}, {"route", pattern}}, static_cast<double>(n));
      }
      addHistogram(latency, {{"route", pattern}}, r.latency);
    });
    auto in_flight = family("http_requests_in_flight", "Requests in the handlers now.", prom::MetricType::Gauge);
    addGauge(in_flight, {}, static_cast<double>(s_.http->in_flight.Value()));
    out.push_back(std::move(requests));
    out.push_back(std::move(latency));
    out.push_back(std::move(bytes));
    out.push_back(std::move(in_flight));
  }

  void collectCache(std::vector<prom::MetricFamily>& out) const {
    // With neither source there would be two families without a single metric, so none are added.
    if (!s_.cache && !s_.images) return;
    // Both sources add to this one pair of families, told apart by the kind label, because a
    // family name may appear only once in the text. For this reason the families are pushed after
    // both blocks.
    auto hits = family("cache_hits_total", "Answers found in Valkey, by kind.", prom::MetricType::Counter);
    auto misses = family("cache_misses_total", "Answers not found in Valkey, by kind.", prom::MetricType::Counter);
    if (s_.cache) {
      const auto c = s_.cache->Counters();
      const struct {
        const char* kind;
        std::int64_t hits, misses;
      } kinds[] = {{"read", c.read_hits, c.read_misses},
                   {"readdir", c.read_dir_hits, c.read_dir_misses},
                   {"stat", c.stat_hits, c.stat_misses}};
      for (const auto& k : kinds) {
        addCounter(hits, {{"kind", k.kind}}, static_cast<double>(k.hits));
        addCounter(misses, {{"kind", k.kind}}, static_cast<double>(k.misses));
      }
    }
    if (s_.images) {
      addCounter(hits, {{"kind", "image"}}, static_cast<double>(s_.images->Stats().hits.Value()));
      addCounter(misses, {{"kind", "image"}}, static_cast<double>(s_.images->Stats().misses.Value()));
    }
    out.push_back(std::move(hits));
    out.push_back(std::move(misses));
  }

  void collectWebDav(std::vector<prom::MetricFamily>& out) const {
    const filesystem::WebDavStats& w = s_.webdav->Stats();
    auto requests = family("webdav_requests_total", "Requests sent to WebDAV, by method.", prom::MetricType::Counter);
    auto failures = family("webdav_failures_total", "WebDAV requests that failed in transfer or answered 5xx.",
                           prom::MetricType::Counter);
    // The index m selects the name, the request counter and the failure counter alike. Methods
    // that were never used are reported as 0 here, so their series exist from the first scrape.
    for (std::size_t m = 0; m < filesystem::WebDavStats::kMethods; ++m) {
      const Labels method{{"method", std::string(filesystem::WebDavStats::kMethodNames[m])}};
      addCounter(requests, method, static_cast<double>(w.requests[m].Value()));
      addCounter(failures, method, static_cast<double>(w.failures[m].Value()));
    }
    auto latency = family("webdav_request_duration_seconds", "Time of WebDAV requests, answer included.",
                          prom::MetricType::Histogram);
    // One histogram covers the methods together, so it carries no method label.
    addHistogram(latency, {}, w.latency);
    out.push_back(std::move(requests));
    out.push_back(std::move(failures));
    out.push_back(std::move(latency));
  }

  void collectValkey(std::vector<prom::MetricFamily>& out) const {
    const valkey::ClientStats& v = s_.valkey->Stats();
    // The table binds the counters by reference; their values are read in the loop below.
    const struct {
      const char* name;
      const char* help;
      const platform::Counter& counter;
    } counters[] = {
        {"valkey_failures_total", "Valkey commands that failed (taken as a miss or a lost write).", v.failures},
        {"valkey_dial_failures_total", "Connections to Valkey that could not be opened.", v.dial_failures},
        {"valkey_reconnects_total", "Connections that ended a run of failed dials.", v.reconnects},
    };
    for (const auto& c : counters) {
      auto f = family(c.name, c.help, prom::MetricType::Counter);
      addCounter(f, {}, static_cast<double>(c.counter.Value()));
      out.push_back(std::move(f));
    }
  }

  // Covers only the making of renditions. The same Stats also hold hits and misses, which
  // collectCache reports under the kind "image".
  void collectImages(std::vector<prom::MetricFamily>& out) const {
    const images::ImageStats& s = s_.images->Stats();
    auto made = family("image_renditions_total", "Image renditions made.", prom::MetricType::Counter);
    addCounter(made, {}, static_cast<double>(s.made.Value()));
    auto time =
        family("image_render_duration_seconds", "Time to make a rendition once admitted.", prom::MetricType::Histogram);
    addHistogram(time, {}, s.renderTime);
    out.push_back(std::move(made));
    out.push_back(std::move(time));
  }

  void collectAnswers(std::vector<prom::MetricFamily>& out) const {
    const answers::AnswerStats& a = s_.answers->Stats();
    auto answers = family("page_answers_total",
                          "Page answers: made by the handler, kept of those made, given again from a kept one.",
                          prom::MetricType::Counter);
    // As the help text has it, kept answers are a part of those made, so the three series must not
    // be summed. With 10 made, 4 of them kept, and 6 reused, 16 answers were given, not 20.
    addCounter(answers, {{"how", "made"}}, static_cast<double>(a.made.Value()));
    addCounter(answers, {{"how", "kept"}}, static_cast<double>(a.kept.Value()));
    addCounter(answers, {{"how", "reused"}}, static_cast<double>(a.reused.Value()));
    out.push_back(std::move(answers));
  }

  void collectRefresh(std::vector<prom::MetricFamily>& out) const {
    const filesystem::RefreshStats& r = s_.cache->Refreshes();
    auto started = family("refresh_cycles_started_total", "Refresh cycles started.", prom::MetricType::Counter);
    addCounter(started, {}, static_cast<double>(r.started.Value()));
    auto duration = family("refresh_cycle_duration_seconds", "Duration of the completed refresh cycles.",
                           prom::MetricType::Summary);
    // The summary carries no quantiles, only the count and the sum, from which a mean can be
    // worked out: 4 cycles and 10 seconds give 2.5 seconds each. The two are separate reads, so a
    // cycle that ends in between may show in just one of them.
    prom::ClientMetric m;
    m.summary.sample_count = r.completed.Value();
    m.summary.sample_sum = static_cast<double>(r.total_ns.Value()) / 1e9;
    duration.metric.push_back(std::move(m));
    auto last =
        family("refresh_last_cycle_seconds", "Duration of the last completed refresh cycle.", prom::MetricType::Gauge);
    // Kept in nanoseconds and reported in seconds: 2500000000 becomes 2.5. Relaxed order is
    // enough, since the number stands alone and no other data is read on the strength of it.
    addGauge(last, {}, static_cast<double>(r.last_ns.load(std::memory_order_relaxed)) / 1e9);
    auto success = family("refresh_last_success_timestamp_seconds",
                          "When the last refresh cycle whose every walk completed ended, in seconds since the Unix "
                          "epoch; 0 until one did.",
                          prom::MetricType::Gauge);
    // Already in seconds, so it is not divided as the durations are.
    addGauge(success, {}, r.last_success_unix.load(std::memory_order_relaxed));
    out.push_back(std::move(started));
    out.push_back(std::move(duration));
    out.push_back(std::move(last));
    out.push_back(std::move(success));
  }

  Sources s_;
};

}  // namespace

// Defined here and only declared in the header, which keeps the Prometheus types out of the files
// that include it.
struct Registry::Impl {
  explicit Impl(Sources s) : stats(s) {
    // The name is written with its prefix because this gauge does not pass through family(). The
    // labels carry the information and the value is a constant. The library's registry owns the
    // gauge, so the reference returned by Add need not be kept.
    prom::BuildGauge()
        .Name("davsite_build_info")
        .Help("The running build: its version and commit; always 1.")
        .Register(constants)
        .Add({{"version", std::string(Version())}, {"commit", std::string(Commit())}})
        .Set(1);
  }
  // Values fixed at start, kept by the library itself.
  prom::Registry constants;
  StatsCollector stats;
};

Registry::Registry(Sources sources) : impl_(std::make_unique<Impl>(sources)) {}
// Defaulted here and not in the header, because unique_ptr needs the complete Impl to delete it.
Registry::~Registry() = default;

// Works on vectors and a stream local to the call, so scrapes running at the same time share no
// buffer.
std::string Registry::Scrape() const {
  std::vector<prom::MetricFamily> families = impl_->constants.Collect();
  // The library's registry knows nothing of the collector, so its families are appended by hand.
  // They belong to a temporary that lives until the loop ends and can be moved from.
  for (auto& f : impl_->stats.Collect()) families.push_back(std::move(f));
  std::ostringstream out;
  prom::TextSerializer().Serialize(out, families);
  // Calling str() on an rvalue lets the stream give up its buffer, which spares a copy of the
  // whole text.
  return std::move(out).str();
}

}  // namespace davsite::metrics
