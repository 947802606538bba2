#include "server/server.h"

#include <cstdlib>
#include <string_view>

#include <fmt/core.h>

#include "internal/server.h"
#include "platform/strings.h"
#include "web/static_fs.h"

namespace davsite::server {

std::int64_t parsePort(const char* value) {
  constexpr std::int64_t kDefault = 8080;
  if (value == nullptr) return kDefault;
  const auto port = platform::ParseInt64(value);
  return port && *port != 0 ? *port : kDefault;
}

std::string ListenAddr() {
  // LISTEN_HOST narrows the listening interface (tests bind 127.0.0.1); unset means all.
  const char* host = std::getenv("LISTEN_HOST");
  return fmt::format("{}:{}", host ? host : "", parsePort(std::getenv("PORT")));
}

platform::Result<TrustedProxies> TrustedProxiesFromEnv() {
  const char* text = std::getenv("TRUSTED_PROXIES");
  auto parsed = TrustedProxies::Parse(text != nullptr ? std::string_view(text) : kDefaultTrustedProxies);
  if (!parsed) return std::unexpected(platform::Wrap("TRUSTED_PROXIES: {w}", parsed.error()));
  return parsed;
}

Server::Server() : port(parsePort(std::getenv("PORT"))), proxies_(TrustedProxiesFromEnv().value_or(TrustedProxies{})) {}

bool Server::AnswersAtOnce(const platform::http::Request& r) const {
  if (web::GetStaticFS().File(std::string_view(r.path).substr(1)) != nullptr) return true;
  // The answer may stop being current before the handler runs; then that one request makes
  // its page on the event loop, reading what changed from Valkey.
  return answers_ && answers_->Current(answers::Answers::KeyOf(r));
}

platform::Result<std::unique_ptr<platform::http::Server>> NewServer(Server& server) {
  auto handler = server.RegisterRoutes();
  if (!handler) return platform::Fail(handler.error());
  platform::http::ServerOptions options;
  options.addr = ListenAddr();
  options.handler = std::move(*handler);
  options.runs_inline = [&server](const platform::http::Request& r) { return server.AnswersAtOnce(r); };
  return std::make_unique<platform::http::Server>(std::move(options));
}

}  // namespace davsite::server
