// A real content store for benchmarks: Apache WebDAV over a folder the benchmark fills,
// redis-server, and the cached client over both, as the server builds it at start.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <memory>

#include "filesystem/store/content_store.h"
#include "support/servers.h"

namespace davsite::bench {

struct ContentStack {
  // Starts both servers over content (already filled) and builds the store; aborts when a
  // server cannot start, since no figure would mean anything then.
  explicit ContentStack(const std::filesystem::path& content) {
    dav = std::make_unique<testsupport::ApacheDav>(content, "bench-password");
    redis = std::make_unique<testsupport::RedisServer>();
    if (!dav->Start() || !redis->Start()) std::abort();
    filesystem::WebDavOptions w;
    w.base_url = dav->url();
    w.user = "test";
    w.password = "bench-password";
    valkey::Options v;
    v.addr = redis->addr();
    store = filesystem::NewContentStore(w, v);
  }
  std::unique_ptr<testsupport::ApacheDav> dav;
  std::unique_ptr<testsupport::RedisServer> redis;
  filesystem::ContentStore store;
};

}  // namespace davsite::bench
