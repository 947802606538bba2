#include "filesystem/store/content_store.h"

#include <cstdlib>

#include "filesystem/cache/cache.h"
#include "platform/log.h"

#ifndef DAVSITE_WEBDAV_HOST
#define DAVSITE_WEBDAV_HOST "https://webdav.example.org"
#endif

namespace davsite::filesystem {
namespace {

std::string env(const char* name, std::string fallback = "") {
  const char* v = std::getenv(name);
  return v && *v ? std::string(v) : fallback;
}

}  // namespace

WebDavOptions WebDavOptionsFromEnv() {
  WebDavOptions opts;
  opts.base_url = env("WEBDAV_URL", DAVSITE_WEBDAV_HOST "/remote.php/dav/files/test/website");
  opts.user = env("WEBDAV_USER", "test");
  opts.password = env("TEST_PW");
  return opts;
}

valkey::Options ValkeyOptionsFromEnv() {
  valkey::Options opts;
  opts.addr = env("VALKEY_ADDR", "127.0.0.1:6379");
  opts.password = env("VALKEY_PASSWORD");
  return opts;
}

ContentStore NewContentStore(std::chrono::nanoseconds refreshtime) {
  return NewContentStore(WebDavOptionsFromEnv(), ValkeyOptionsFromEnv(), refreshtime);
}

ContentStore NewContentStore(const WebDavOptions& webdav, const valkey::Options& valkey,
                             std::chrono::nanoseconds refreshtime) {
  ContentStore store;
  store.webdav = std::make_shared<WebDavClient>(webdav);
  if (auto err = store.webdav->Connect()) {
    platform::log::Error("could not connect webdavClient", {{"err", err}});
  }
  store.guard = std::make_shared<GuardedFS>(store.webdav);
  auto client = valkey::Client::New(valkey);
  if (!client) {
    platform::log::Error("failed to create valkey client", {{"err", client.error()}});
    store.fs = store.guard;
    return store;
  }
  store.valkey = std::move(*client);
  store.fs = NewCachedClient(store.guard, store.valkey, refreshtime);
  return store;
}

}  // namespace davsite::filesystem
