#include "filesystem/store/content_store.h"

#include <mutex>
#include <vector>

#include "filesystem/cache/cache.h"
#include "internal/env.h"
#include "platform/log.h"

#ifndef DAVSITE_WEBDAV_HOST
#define DAVSITE_WEBDAV_HOST "https://webdav.example.org"
#endif

namespace davsite::filesystem {
namespace {

// The stores built so far, for RefreshContentStores. Held weakly: a store that is no longer
// used is skipped and dropped.
struct Registered {
  std::weak_ptr<FS> fs;
  // Guard and cache are expired from the start for a store built without them, so lock() gives
  // null in that case as well as after the store is gone.
  std::weak_ptr<GuardedFS> guard;
  std::weak_ptr<CachedClient> cache;
  // Serves only to choose the reason logged when there is no cache to refresh.
  bool local = false;
};
std::mutex registryMu;
std::vector<Registered>& registry() {
  static auto* stores = new std::vector<Registered>();  // never destroyed: a signal may come late
  return *stores;
}

// Drops expired entries before adding, so the list does not keep growing with stores long gone.
// The store must be complete when passed: its pointers are taken now, and later assignments to it
// are not seen.
void enroll(const ContentStore& store) {
  std::lock_guard lock(registryMu);
  std::erase_if(registry(), [](const Registered& r) { return r.fs.expired(); });
  registry().push_back(Registered{store.fs, store.guard, store.cache, store.local != nullptr});
}

// The Valkey client, or nullptr when the address is unusable. A Valkey that does not answer
// yet (started after the site, say) is logged and dialled again with the client's backoff;
// until it answers every lookup misses and pages come from WebDAV.
std::shared_ptr<valkey::Client> connectValkey(const valkey::Options& options) {
  platform::error unreachable;
  auto client = valkey::Client::NewBackingOff(options, unreachable);
  if (!client) {
    platform::log::Error("failed to create valkey client", {{"err", client.error()}});
    return nullptr;
  }
  if (unreachable) platform::log::Error("failed to create valkey client", {{"err", unreachable}});
  return std::move(*client);
}

}  // namespace

std::string DefaultWebDavURL() { return DAVSITE_WEBDAV_HOST "/remote.php/dav/files/test/website"; }

WebDavOptions WebDavOptionsFromEnv() {
  WebDavOptions opts;
  opts.base_url = EnvOr("WEBDAV_URL", DefaultWebDavURL());
  opts.user = EnvOr("WEBDAV_USER", "test");
  opts.password = EnvOr("TEST_PW");
  return opts;
}

valkey::Options ValkeyOptionsFromEnv() {
  valkey::Options opts;
  opts.addr = EnvOr("VALKEY_ADDR", "127.0.0.1:6379");
  opts.password = EnvOr("VALKEY_PASSWORD");
  opts.key_prefix = EnvOr("VALKEY_PREFIX");
  return opts;
}

platform::Result<ContentStore> NewContentStore() {
  auto settings = StoreSettingsFromEnv();
  if (!settings) {
    platform::log::Error("invalid setting", {{"err", settings.error()}});
    return platform::Fail(std::make_shared<InvalidSettingError>(settings.error()));
  }
  return NewContentStore(WebDavOptionsFromEnv(), ValkeyOptionsFromEnv(), *settings);
}

ContentStore NewContentStore(const WebDavOptions& webdav, const valkey::Options& valkey_options,
                             const StoreSettings& settings) {
  valkey::Options valkey = valkey_options;
  valkey.tracking = settings.copy_bytes > 0;
  ContentStore store;
  if (auto folder = LocalFolderFromURL(webdav.base_url)) {
    store.local = std::make_shared<LocalFS>(std::move(*folder));
    if (auto opened = store.local->Check(); !opened) {
      platform::log::Error("could not open content folder", {{"err", opened.error()}});
    }
    store.fs = store.local;
    store.valkey = connectValkey(valkey);
    enroll(store);
    return store;
  }
  store.webdav = std::make_shared<WebDavClient>(webdav);
  if (auto connected = store.webdav->Connect(); !connected) {
    platform::log::Error("could not connect webdavClient", {{"err", connected.error()}});
  }
  store.guard = std::make_shared<GuardedFS>(store.webdav);
  store.valkey = connectValkey(valkey);
  if (!store.valkey) {
    store.fs = store.guard;
    enroll(store);
    return store;
  }
  store.cache = NewCachedClient(store.guard, store.valkey, settings.refresh_period, settings.copy_bytes);
  store.fs = store.cache;
  enroll(store);
  return store;
}

void RefreshContentStores() {
  platform::log::Info("refresh requested");
  std::vector<Registered> stores;
  {
    std::lock_guard lock(registryMu);
    stores = registry();
  }
  for (const Registered& r : stores) {
    if (r.fs.expired()) continue;
    // A page added since a visitor asked for it must not stay "not found" until the
    // guard's memory lapses.
    if (auto guard = r.guard.lock()) guard->ForgetNotFound();
    if (auto cache = r.cache.lock()) {
      cache->Revalidate();
    } else {
      platform::log::Info("nothing to refresh", {{"reason", r.local ? "local folder, read afresh" : "uncached"}});
    }
  }
}

}  // namespace davsite::filesystem
