// store: the content store as the process starts it, the source and its cache in front.
//
// Start-up of the content store: the WebDAV client, its connection check, the guard in front
// of it (guard.h), the Valkey client and, when Valkey is reachable, the cache in front of
// the guard: CachedClient over GuardedFS over WebDavClient. When WEBDAV_URL is a file URL
// ("file:///path/to/folder") the store reads that folder directly instead (LocalFS, see
// filesystem/local/local.h), uncached, so every save shows on the next request; Valkey is
// still used for image renditions.
//
// NewContentStore reads the environment once:
//   WEBDAV_URL       base URL of the content folder (default: the deployment's host followed
//                    by /remote.php/dav/files/test/website), or a file URL of a local folder
//   WEBDAV_USER      user name (default "test")
//   TEST_PW          password (empty when unset)
//   VALKEY_ADDR      "host:port" of Valkey (default "127.0.0.1:6379")
//   VALKEY_PASSWORD  Valkey password (empty: no AUTH)
//   REFRESH_PERIOD, LOCAL_CACHE_SIZE  the cache's refresh period and in-process copy
//                    (settings.h); a value that does not parse is logged ("invalid setting",
//                    err) and ends the process with status 2
// and writes, in this order, at most these records: "could not connect webdavClient"
// (err) when the connection check fails ("could not open content folder" (err) for a local
// folder that cannot be opened), "failed to create valkey client" (err) when
// Valkey cannot be reached. Neither stops the start-up. A Valkey that cannot be reached at
// start is dialled again with the client's backoff (valkey/client.h, NewBackingOff): the
// cache is built all the same, its lookups miss and pages come from WebDAV until Valkey
// answers, and from then on it caches, tracks and refreshes as usual ("valkey connection
// back" is logged). Only an unusable VALKEY_ADDR leaves the store uncached for good; credentials are never logged, nor
// the user information of WEBDAV_URL ("user:password@"). The connection check waits at most
// WebDavOptions::check_timeout (5 s).
//
// RefreshContentStores runs one refresh cycle now for every content store built so far: the
// guard forgets its "does not exist" answers and the cache starts the cycle its timer runs
// every period (CachedClient::Revalidate, logged the same way). It writes "refresh requested"
// and, for a store without a cache (no Valkey at start, or a local folder, which is always
// read afresh), "nothing to refresh" with the reason. main calls it on SIGHUP.
//
// Thread-safety: call NewContentStore once, at start, from one thread. The returned values
// are safe for concurrent use; RefreshContentStores may be called from any thread.
#pragma once

#include <chrono>
#include <memory>

#include "filesystem/cache/cache.h"
#include "filesystem/fs.h"
#include "filesystem/guard.h"
#include "filesystem/local/local.h"
#include "filesystem/store/settings.h"
#include "filesystem/webdav/webdav.h"
#include "valkey/client.h"

namespace davsite::filesystem {

struct ContentStore {
  // What the page and image services read through: the cache over the guarded WebDAV
  // source, the guarded source alone when VALKEY_ADDR is unusable, or the local folder.
  std::shared_ptr<FS> fs;
  // The Valkey client for the image service; nullptr when VALKEY_ADDR is unusable.
  std::shared_ptr<valkey::Client> valkey;
  // The WebDAV source itself; nullptr for a local folder.
  std::shared_ptr<WebDavClient> webdav;
  // The guard over webdav (bulkhead, circuit breaker, not-found memory); nullptr for a
  // local folder.
  std::shared_ptr<GuardedFS> guard;
  // The cache in front of the guard; nullptr when the store is uncached.
  std::shared_ptr<CachedClient> cache;
  // The local folder; nullptr unless WEBDAV_URL is a file URL.
  std::shared_ptr<LocalFS> local;
};

// The content folder's URL when WEBDAV_URL is unset (its host set at build time).
std::string DefaultWebDavURL();
// Returns the WebDAV settings taken from the environment.
WebDavOptions WebDavOptionsFromEnv();
// Returns the Valkey settings taken from the environment.
valkey::Options ValkeyOptionsFromEnv();

// A setting in the environment that does not parse: the store cannot start. Its cause is
// the setting's own error, which names the variable and its value.
class InvalidSettingError final : public platform::ErrorValue {
 public:
  explicit InvalidSettingError(platform::error cause)
      : platform::ErrorValue("invalid setting: " + platform::Text(cause), cause) {}
};

// Builds the content store from the environment. Fails with an InvalidSettingError, after
// logging it as "invalid setting", when a setting does not parse.
platform::Result<ContentStore> NewContentStore();
// The same from explicit settings. The Valkey client tracks (valkey::Options::tracking)
// exactly when the settings keep an in-process copy.
ContentStore NewContentStore(const WebDavOptions& webdav, const valkey::Options& valkey,
                             const StoreSettings& settings = {});

// Runs one refresh cycle now in every content store built so far that is still in use.
void RefreshContentStores();

}  // namespace davsite::filesystem
