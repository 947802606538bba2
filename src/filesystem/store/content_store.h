// Start-up of the content store: the WebDAV client, its connection check, the guard in front
// of it (guard.h), the Valkey client and, when Valkey is reachable, the cache in front of
// the guard: CachedClient over GuardedFS over WebDavClient.
//
// NewContentStore reads the environment once:
//   WEBDAV_URL       base URL of the content folder (default: the deployment's host followed
//                    by /remote.php/dav/files/test/website)
//   WEBDAV_USER      user name (default "test")
//   TEST_PW          password (empty when unset)
//   VALKEY_ADDR      "host:port" of Valkey (default "127.0.0.1:6379")
//   VALKEY_PASSWORD  Valkey password (empty: no AUTH)
// and writes, in this order, at most these records: "could not connect webdavClient"
// (err) when the connection check fails, "failed to create valkey client" (err) when
// Valkey cannot be reached. Neither stops the start-up; credentials are never logged, nor
// the user information of WEBDAV_URL ("user:password@"). The connection check waits at most
// WebDavOptions::check_timeout (5 s).
//
// Thread-safety: call once, at start, from one thread. The returned values are safe for
// concurrent use.
#pragma once

#include <chrono>
#include <memory>

#include "filesystem/fs.h"
#include "filesystem/guard.h"
#include "filesystem/webdav/webdav.h"
#include "valkey/client.h"

namespace davsite::filesystem {

// The refresh period of the cache in production: 5 hours.
inline constexpr std::chrono::seconds kRefreshPeriod{18000};

struct ContentStore {
  // What the page and image services read through: the cache over the guarded WebDAV
  // source, or the guarded source alone when Valkey could not be reached at start.
  std::shared_ptr<FS> fs;
  // The Valkey client for the image service; nullptr when it could not be created.
  std::shared_ptr<valkey::Client> valkey;
  // The WebDAV source itself.
  std::shared_ptr<WebDavClient> webdav;
  // The guard over webdav (bulkhead, circuit breaker, not-found memory).
  std::shared_ptr<GuardedFS> guard;
};

// Returns the WebDAV settings taken from the environment.
WebDavOptions WebDavOptionsFromEnv();
// Returns the Valkey settings taken from the environment.
valkey::Options ValkeyOptionsFromEnv();

// Builds the content store from the environment, with refreshtime as the cache's period.
ContentStore NewContentStore(std::chrono::nanoseconds refreshtime = kRefreshPeriod);
// The same from explicit settings.
ContentStore NewContentStore(const WebDavOptions& webdav, const valkey::Options& valkey,
                             std::chrono::nanoseconds refreshtime = kRefreshPeriod);

}  // namespace davsite::filesystem
