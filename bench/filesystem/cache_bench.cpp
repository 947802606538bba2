// Cost of cache hits of the cached client against the raw Valkey GET of the same stored
// value, measured in the same run on a local redis-server. Prints each cached operation's
// time as a ratio of its raw GET.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <random>

#include "filesystem/cache/cache.h"
#include "platform/log.h"
#include "platform/memory.h"
#include "support/memory_fs.h"
#include "support/servers.h"

namespace davsite::filesystem {
namespace {

const platform::Context kCtx = platform::Context::Background();

// The benchmarks share one World. Members are destroyed in reverse order, so the server declared
// first outlives the clients that talk to it.
struct World {
  testsupport::RedisServer redis;
  std::shared_ptr<valkey::Client> valkey;
  std::shared_ptr<testsupport::MemoryFS> source = std::make_shared<testsupport::MemoryFS>();
  std::shared_ptr<CachedClient> cache;

  World() {
    if (!redis.Start()) std::abort();
    valkey::Options opts;
    opts.addr = redis.addr();
    valkey = *valkey::Client::New(opts);
    std::string markdown;
    while (markdown.size() < 2048) markdown += "Some *Markdown* text with a [link](/about) and words.\n";
    // The loop overshoots: 38 copies of the 54-byte line make 2052 bytes, which are cut to exactly
    // 2048.
    markdown.resize(2048);
    std::string image(5 << 20, '\0');
    // The fixed seed gives the same pseudo-random bytes in every run, so timings of different runs
    // compare the same 5,242,880-byte value.
    std::mt19937 gen(1);
    for (auto& c : image) c = static_cast<char>(gen());
    const Time mtime{1714557600, 0, 0};
    source->Put("page/index.md", markdown, mtime);
    source->Put("page/cover.jpg", image, mtime);
    // With the two files above, the folder holds twelve entries for ReadDir to list.
    for (int i = 0; i < 10; ++i) source->Put("page/file" + std::to_string(i) + ".md", "x", mtime);
    // The cached client gets the same Valkey client that RawGet uses, so both sides of a ratio go
    // through one connection setup.
    cache = NewCachedClient(source, valkey, std::chrono::seconds(18000));
    // Fill the cache.
    (void)cache->Read("page/index.md");
    (void)cache->Read("page/cover.jpg");
    (void)cache->ReadDir("page");
    (void)cache->Stat("page/cover.jpg");
  }
};

World& world() {
  // Built on the first call. The benchmarks call world() before their timed loop, so starting the
  // server and filling the cache are not measured.
  static World w;
  return w;
}

// The baseline of a ratio. The key must name an entry that the World constructor stored through
// the cache; the reply is not inspected, so another key would time an empty lookup instead of a
// transfer.
void RawGet(benchmark::State& state, const std::string& key) {
  auto& w = world();
  for (auto _ : state) {
    auto got = w.valkey->Get(kCtx, key);
    benchmark::DoNotOptimize(got);
  }
}

void CachedRead(benchmark::State& state, const std::string& path) {
  auto& w = world();
  for (auto _ : state) {
    auto got = w.cache->Read(path);
    // Marks the run as an error, so that a quick failure is not taken for a fast hit.
    if (!got) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(got);
  }
}

void CachedReadDir(benchmark::State& state) {
  auto& w = world();
  for (auto _ : state) {
    auto got = w.cache->ReadDir("page");
    benchmark::DoNotOptimize(got);
  }
}

void CachedStat(benchmark::State& state) {
  auto& w = world();
  for (auto _ : state) {
    auto got = w.cache->Stat("page/cover.jpg");
    benchmark::DoNotOptimize(got);
  }
}

// The captured name becomes a suffix, as in "RawGet/md", and Finalize looks the results up by
// these names. Renaming one here drops its ratio from the summary.
BENCHMARK_CAPTURE(RawGet, md, std::string("webdav:read:page/index.md"));
BENCHMARK_CAPTURE(CachedRead, md, std::string("page/index.md"));
// Both halves of a pair need the same unit: the recorded times are expressed in the unit of their
// run, and a millisecond figure over a nanosecond one would be wrong by a factor of a million.
BENCHMARK_CAPTURE(RawGet, img, std::string("webdav:read:page/cover.jpg"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(CachedRead, img, std::string("page/cover.jpg"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(RawGet, readdir, std::string("webdav:readdir:page"));
BENCHMARK(CachedReadDir);
BENCHMARK_CAPTURE(RawGet, stat, std::string("webdav:stat:page/cover.jpg"));
BENCHMARK(CachedStat);

// Collects the mean time per iteration of each run, then prints the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    // With repetitions, the medians are used; without, the single run.
    for (const auto& r : runs) {
      const bool median = r.run_type == Run::RT_Aggregate && r.aggregate_name == "median";
      // The first single run is kept and later repetitions are skipped, until the median
      // overwrites it. With three repetitions, run one is stored, two and three are ignored, and
      // the median then replaces the value.
      if (r.run_type == Run::RT_Iteration && real_.count(r.run_name.str())) continue;
      if (r.run_type == Run::RT_Iteration || median) {
        real_[r.run_name.str()] = r.GetAdjustedRealTime();
        cpu_[r.run_name.str()] = r.GetAdjustedCPUTime();
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    const std::pair<const char*, const char*> pairs[] = {{"CachedRead/md", "RawGet/md"},
                                                         {"CachedRead/img", "RawGet/img"},
                                                         {"CachedReadDir", "RawGet/readdir"},
                                                         {"CachedStat", "RawGet/stat"}};
    std::printf("\ncached hit / raw GET of the same value (wall, cpu):\n");
    for (const auto& [cached, raw] : pairs) {
      // A benchmark filter can leave out either half of a pair. Checking first also keeps
      // operator[] from inserting a zero and dividing by it.
      if (real_.count(cached) && real_.count(raw)) {
        std::printf("  %-16s %.2f  %.2f\n", cached, real_[cached] / real_[raw], cpu_[cached] / cpu_[raw]);
      }
    }
  }

 private:
  std::map<std::string, double> real_;
  std::map<std::string, double> cpu_;
};

}  // namespace
}  // namespace davsite::filesystem

int main(int argc, char** argv) {
  // As the server does at start: large buffers stay in the heap.
  davsite::platform::TuneAllocator();
  // Records are formatted as in production (debug level) but not written.
  davsite::platform::log::SetLevel(getenv("BENCH_NOLOG") ? davsite::platform::log::Level::Info
                                                         : davsite::platform::log::Level::Debug);
  davsite::platform::log::SetSink([](std::string_view) {});
  // Takes the library's own flags out of argv, and has to come before the benchmarks run.
  benchmark::Initialize(&argc, argv);
  davsite::filesystem::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
