// An image cache hit on a ~5 MB source, in process, beside the raw Valkey transfer of what
// the hit must fetch (the stored metadata and the rendition: the source's description is
// remembered, so its bytes are not fetched), measured in the same run against the same
// redis-server and Apache WebDAV folder. CachedRead and Digest show what a hit would cost
// if it read and hashed the source.
#include <benchmark/benchmark.h>

#include <hiredis/hiredis.h>

#include <cstdio>
#include <cstdlib>
#include <random>

#include "components/images/helpers.h"
#include "filesystem/store/content_store.h"
#include "imaging/encode_jpeg.h"
#include "internal/images.h"
#include "platform/fnv.h"
#include "platform/log.h"
#include "platform/memory.h"
#include "support/content_stack.h"

namespace {

using namespace davsite;

struct Fixture {
  Fixture() {
    // As the server does at start (unset KEEP_HEAP=0 to see the cost of fresh mappings).
    if (const char* keep = std::getenv("KEEP_HEAP"); keep == nullptr || std::string_view(keep) != "0") {
      platform::TuneAllocator();
    }
    platform::log::SetLevel(platform::log::Level::Error);
    auto img = imaging::Image::Allocate(1700, 1200);
    std::mt19937 rng(7);
    for (size_t i = 0; i < img.size_bytes(); ++i) img.data()[i] = (i % 4 == 3) ? 255 : static_cast<uint8_t>(rng());
    source = *imaging::EncodeJPEG(img, 100);
    testsupport::WriteFile(content.path() / "page" / "big.jpg", source);
    stack = std::make_unique<bench::ContentStack>(content.path());
    store = stack->store;
    service = images::New(store.fs, store.valkey);
    uid = *images::UIDFromPath("/page/big.jpg");
    auto first = service->GetImage(ctx, uid, opts);  // miss: stores everything
    if (first.err) std::abort();
    rendition_key = "img:" + images::hash(source, opts);
    raw = redisConnect("127.0.0.1", stack->redis->port());
    std::fprintf(stderr, "source %zu bytes, rendition %zu bytes\n", source.size(), first.img->size());
  }
  // GETs key and returns the reply's length.
  size_t rawGet(const std::string& key) {
    auto* r = static_cast<redisReply*>(redisCommand(raw, "GET %b", key.data(), key.size()));
    const size_t n = r ? r->len : 0;
    if (r) freeReplyObject(r);
    return n;
  }
  testsupport::TempDir content{"davsite-bench"};
  std::unique_ptr<bench::ContentStack> stack;
  filesystem::ContentStore store;
  std::shared_ptr<const images::Service> service;
  platform::Context ctx = platform::Context::Background();
  images::Options opts{800, 0, 0};
  std::string source, uid, rendition_key;
  redisContext* raw = nullptr;
};

Fixture& fx() {
  static Fixture f;
  return f;
}

void BM_ImageHit(benchmark::State& state) {
  auto& f = fx();
  for (auto _ : state) {
    auto res = f.service->GetImage(f.ctx, f.uid, f.opts);
    benchmark::DoNotOptimize(res.img->data());
  }
}

void BM_RawTransferOfAHit(benchmark::State& state) {
  auto& f = fx();
  for (auto _ : state) {
    size_t n = f.rawGet("webdav:stat:/page/big.jpg");
    n += f.rawGet(f.rendition_key);
    benchmark::DoNotOptimize(n);
  }
}

void BM_CachedRead(benchmark::State& state) {
  auto& f = fx();
  for (auto _ : state) benchmark::DoNotOptimize(f.store.fs->Read("/page/big.jpg"));
}

void BM_Digest(benchmark::State& state) {
  auto& f = fx();
  for (auto _ : state) benchmark::DoNotOptimize(images::hash(f.source, f.opts));
}

BENCHMARK(BM_ImageHit)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_RawTransferOfAHit)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_CachedRead)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_Digest)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
