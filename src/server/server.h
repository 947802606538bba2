// Process set-up: the HTTP server, the route table and the middleware chain.
//
// Everything here is built once on the main thread before serving starts and is read-only
// afterwards.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "filesystem/content_store.h"
#include "platform/http/handler.h"
#include "platform/http/mux.h"
#include "platform/http/server.h"

namespace davsite::server {

class Server {
 public:
  explicit Server(std::int64_t port) : port(port) {}

  // Builds the complete request handler: logging, request path, outer router.
  platform::http::Handler RegisterRoutes();
  // Returns a handler that runs next and then logs "request" with method, path, duration.
  platform::http::Handler loggingMiddleware(platform::http::Handler next) const;

  const std::int64_t port;

 private:
  // Routers live as long as the server; handlers refer to them.
  std::unique_ptr<platform::http::ServeMux> outer_;
  std::unique_ptr<platform::http::ServeMux> language_;
  // The content store, shared by the page and image services.
  filesystem::ContentStore store_;

  platform::http::Handler registerOther();
};

// Returns the port to listen on from the PORT value: 8080 when unset, empty, not a decimal
// integer (optional sign, leading zeros allowed) or 0; any other integer unchanged.
std::int64_t parsePort(const char* value);

// Reads the configuration, builds the routes and returns the HTTP server, not yet listening.
std::unique_ptr<platform::http::Server> NewServer();

// Returns a middleware that sets "Cache-Control: public, max-age=<maxAge>" and "Vary"
// before running the next handler.
platform::http::Middleware cacheMiddleware(std::chrono::seconds maxAge);

// Registers one exact route per embedded static file on mux, with a one-day cache.
void registerStatic(platform::http::ServeMux& mux);

}  // namespace davsite::server
