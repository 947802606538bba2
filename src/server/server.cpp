#include "server/server.h"

#include <cstdlib>
#include <string_view>

#include <fmt/core.h>

#include "platform/strings.h"
#include "server/server_internal.h"
#include "web/static_fs.h"

namespace davsite::server {

std::int64_t parsePort(const char* value) {
  constexpr std::int64_t kDefault = 8080;
  if (value == nullptr) return kDefault;
  const auto port = platform::ParseInt64(value);
  return port && *port != 0 ? *port : kDefault;
}

Server::Server() : port(parsePort(std::getenv("PORT"))) {}

std::unique_ptr<platform::http::Server> NewServer(Server& server) {
  // LISTEN_HOST narrows the listening interface (tests bind 127.0.0.1); unset means all.
  const char* host = std::getenv("LISTEN_HOST");
  const std::string addr = fmt::format("{}:{}", host ? host : "", server.port);
  platform::http::ServerOptions options;
  options.addr = addr;
  options.handler = server.RegisterRoutes();
  // The embedded files are answered from memory and never wait on anything.
  options.runs_inline = [](const platform::http::Request& r) {
    return web::GetStaticFS().File(std::string_view(r.path).substr(1)) != nullptr;
  };
  return std::make_unique<platform::http::Server>(std::move(options));
}

}  // namespace davsite::server
