// Metrics: the process's counters in the Prometheus text format.
//
// The modules that are measured keep their own counters as plain atomics (platform/stats.h:
// the HTTP middleware's HttpStats, the cache's hit and miss counts and refresh cycles, the
// Valkey client's failures and reconnects, the WebDAV client's requests, the image
// service's renditions); a Registry is built once at start over the ones that exist and
// reads them only when scraped, turning them into metric families. So no module below
// needs the metrics library, and counting costs a relaxed atomic add on the request path.
//
// Families (all prefixed "davsite_"): http_requests_total{route,code},
// http_request_duration_seconds{route}, http_response_bytes_total{route}, http_requests_in_flight,
// cache_hits_total{kind}, cache_misses_total{kind} (kind: read, readdir, stat, image), webdav_requests_total{method},
// webdav_failures_total{method}, webdav_request_duration_seconds, valkey_failures_total,
// valkey_dial_failures_total, valkey_reconnects_total, image_renditions_total,
// image_render_duration_seconds, refresh_cycles_started_total,
// refresh_cycle_duration_seconds (a summary: count and sum), refresh_last_cycle_seconds,
// refresh_last_success_timestamp_seconds, and build_info{version,commit} = 1; and, under
// their conventional names, process_cpu_seconds_total, process_resident_memory_bytes,
// process_virtual_memory_bytes, process_open_fds, process_max_fds and
// process_start_time_seconds. Families of a part that is absent (no Valkey, a local
// folder) are left out.
//
// Thread-safety: Scrape may be called from many threads at once; the sources must outlive
// the registry.
#pragma once

#include <memory>
#include <string>

namespace davsite::filesystem {
class CachedClient;
class WebDavClient;
}  // namespace davsite::filesystem
namespace davsite::valkey {
class Client;
}
namespace davsite::images {
class Service;
}
namespace davsite::answers {
class Answers;
}

namespace davsite::metrics {

class HttpStats;

// What a registry reads; any of them may be null.
struct Sources {
  const HttpStats* http = nullptr;
  const filesystem::CachedClient* cache = nullptr;
  const filesystem::WebDavClient* webdav = nullptr;
  const valkey::Client* valkey = nullptr;
  const images::Service* images = nullptr;
  const answers::Answers* answers = nullptr;
};

class Registry {
 public:
  explicit Registry(Sources sources);
  ~Registry();
  Registry(const Registry&) = delete;
  Registry& operator=(const Registry&) = delete;

  // Returns every family in the Prometheus text exposition format (version 0.0.4).
  std::string Scrape() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace davsite::metrics
