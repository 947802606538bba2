// server: the process's HTTP set-up, routes and middleware around the services.
//
// Process set-up: the HTTP server, the route table and the middleware chain.
//
// A Server holds what the routes refer to (the routers, the content store) and must outlive
// the HTTP server built over it; main owns both. Everything is built once on the main
// thread before serving starts and is read-only afterwards.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "components/images/images.h"
#include "filesystem/store/content_store.h"
#include "handlers/answers/answers.h"
#include "http/handler.h"
#include "http/mux.h"
#include "http/server.h"
#include "metrics/health.h"
#include "metrics/http_stats.h"
#include "metrics/listener.h"
#include "metrics/metrics.h"
#include "server/client_addr.h"

namespace davsite::server {

class Server {
 public:
  // Reads the port to listen on from the environment (PORT; 8080 when unset or unusable)
  // and the trusted proxies (TRUSTED_PROXIES; loopback when unset, nothing when invalid).
  Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Builds the complete request handler: counting, logging, request path, outer router.
  // Fails, after logging why, when a part of it cannot start (main decides the exit code).
  platform::Result<platform::http::Handler> RegisterRoutes();

  // Starts the metrics listener (metrics, health, readiness; metrics/listener.h) on the
  // address METRICS_ADDR names; nothing when it is unset or empty. Returns the listen
  // error. REQUIRES: RegisterRoutes() ran.
  platform::Status StartMetrics();
  // Makes readiness answer 503 "stopping": called when a stop begins.
  void Stopping();
  // Stops the metrics listener, if one runs.
  void StopMetrics();

  // Whether r, as it arrives, is answered from memory without waiting on anything: an
  // embedded file, or a page whose kept answer is current.
  bool AnswersAtOnce(const platform::http::Request& r) const;

  const std::int64_t port;

 private:
  // Routers live as long as the server; handlers refer to them.
  std::unique_ptr<platform::http::ServeMux> outer_;
  std::unique_ptr<platform::http::ServeMux> language_;
  // The content store, shared by the page and image services.
  filesystem::ContentStore store_;
  std::shared_ptr<const images::Service> images_;
  // The event stream of a local content folder's changes; null in WebDAV mode.
  std::shared_ptr<class LivePreview> live_;
  // The pages' answers, kept while the content they were made of is unchanged.
  std::shared_ptr<answers::Answers> answers_;
  // What the metrics listener reports; the counters outlive the handlers that bump them.
  metrics::HttpStats httpStats_;
  std::unique_ptr<metrics::Registry> registry_;
  std::unique_ptr<metrics::Health> health_;
  std::unique_ptr<metrics::Listener> metrics_;

  // The proxies whose forwarding headers name the client (TRUSTED_PROXIES).
  TrustedProxies proxies_;

  // Returns a handler that runs next and then logs "request": method, path, duration,
  // status, bytes, client, query (when there is one) and lang; at the info level, or at
  // debug for an answer 4xx.
  platform::http::Handler loggingMiddleware(platform::http::Handler next) const;
  // Builds the catch-all: cache headers, languages, pages, images, the static tree; and
  // the sitemap and the live preview's address on the outer router.
  platform::Result<platform::http::Handler> registerOther();
  // Registers the live preview's event stream for a local content folder, else a 404.
  void registerLivePreview();
};

// Reads TRUSTED_PROXIES (kDefaultTrustedProxies when unset; the empty text trusts none).
// Fails, naming the variable, when it does not parse.
platform::Result<TrustedProxies> TrustedProxiesFromEnv();

// The address the site listens on: the port PORT names (8080 when unset, zero or no
// number) on the interface LISTEN_HOST names (every interface when unset).
std::string ListenAddr();

// Builds the routes of server and returns the HTTP server over them, not yet listening,
// on ListenAddr(); fails as RegisterRoutes does.
// REQUIRES: server outlives the returned HTTP server.
platform::Result<std::unique_ptr<platform::http::Server>> NewServer(Server& server);

}  // namespace davsite::server
