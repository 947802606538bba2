// The home page's data from Valkey hits, in process: the catalogue of 20 pages through the
// cached content store beside the raw Valkey GETs of the keys it reads (the root's and the
// pages' listings; the titles are known after the first catalogue), one after another, in
// the same run against the same redis-server.
#include <benchmark/benchmark.h>

#include <hiredis/hiredis.h>

#include "components/page/page.h"
#include "components/translate/translate.h"
#include "filesystem/store/content_store.h"
#include "platform/log.h"
#include "platform/memory.h"
#include "support/content_stack.h"
#include "support/response_recorder.h"
#include "web/pages/index.h"
#include "web/runtime/writer.h"

namespace {

using namespace davsite;

struct Fixture {
  Fixture() {
    platform::TuneAllocator();
    platform::log::SetLevel(platform::log::Level::Error);
    for (int i = 1; i <= 20; ++i) {
      const std::string name = "page" + std::to_string(100 + i).substr(1);
      testsupport::WriteFile(content.path() / name / "index.md", "# Page " + name + "\n\nA short page.\n");
      testsupport::WriteFile(content.path() / name / "cover.jpg",
                             std::string("\xFF\xD8\xFF\xE0", 4) + std::string(2000, 'x'));
    }
    std::filesystem::permissions(content.path(), std::filesystem::perms::all, std::filesystem::perm_options::add);
    stack = std::make_unique<bench::ContentStack>(content.path());
    store = stack->store;
    service = page::New(store.fs);
    // A context with the language, as the language middleware builds it.
    auto handler = translate::New()->Middleware(
        [this](platform::http::ResponseWriter&, platform::http::Request& r) { ctx = r.ctx; });
    platform::http::Request r;
    r.method = "GET";
    r.path = "/de/";
    platform::http::ResponseRecorder rec;
    handler(rec, r);
    if (!service->GetPages(ctx)) std::abort();  // fills the cache
    raw = redisConnect("127.0.0.1", stack->redis->port());
    keys.push_back("webdav:readdir:/");
    for (int i = 1; i <= 20; ++i) {
      const std::string name = "page" + std::to_string(100 + i).substr(1);
      keys.push_back("webdav:readdir:" + name);
    }
  }
  testsupport::TempDir content{"davsite-bench"};
  std::unique_ptr<bench::ContentStack> stack;
  filesystem::ContentStore store;
  std::shared_ptr<const page::Service> service;
  platform::Context ctx = platform::Context::Background();
  redisContext* raw = nullptr;
  std::vector<std::string> keys;
};

// Built on the first call, which each benchmark makes before its timed loop, so setup stays out of
// the figures and happens once.
Fixture& fx() {
  static Fixture f;
  return f;
}

void BM_GetPages(benchmark::State& state) {
  auto& f = fx();
  for (auto _ : state) benchmark::DoNotOptimize(f.service->GetPages(f.ctx));
}

void BM_RawGetsOneAfterAnother(benchmark::State& state) {
  auto& f = fx();
  for (auto _ : state) {
    size_t n = 0;
    for (const auto& k : f.keys) {
      // %b takes a pointer and a length, so the key needs no terminating zero.
      auto* r = static_cast<redisReply*>(redisCommand(f.raw, "GET %b", k.data(), k.size()));
      // A missing key answers with a nil reply and adds nothing; n sums the value lengths.
      n += r && r->type == REDIS_REPLY_STRING ? r->len : 0;
      if (r) freeReplyObject(r);
    }
    if (n == 0) state.SkipWithError("keys missing");
    benchmark::DoNotOptimize(n);
  }
  // GETs in one iteration, so the reported time covers all 41 round trips, not one.
  state.counters["gets"] = static_cast<double>(f.keys.size());
}

void BM_RenderHome(benchmark::State& state) {
  auto& f = fx();
  // Fetched once outside the loop, so the timing covers building and rendering the page but no
  // cache access.
  auto pages = *f.service->GetPages(f.ctx);
  for (auto _ : state) {
    runtime::StringWriter out;
    benchmark::DoNotOptimize(pages::Home(pages)->Render(f.ctx, out));
  }
}

BENCHMARK(BM_GetPages)->Unit(benchmark::kMicrosecond)->MinTime(2.0);
BENCHMARK(BM_RawGetsOneAfterAnother)->Unit(benchmark::kMicrosecond)->MinTime(2.0);
BENCHMARK(BM_RenderHome)->Unit(benchmark::kMicrosecond)->MinTime(1.0);

}  // namespace

BENCHMARK_MAIN();
