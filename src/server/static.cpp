#include <cstdlib>

#include <fmt/core.h>

#include "http/file_server.h"
#include "internal/server.h"
#include "platform/log.h"
#include "server/server.h"
#include "web/static_fs.h"

namespace davsite::server {

platform::http::Middleware cacheMiddleware(std::chrono::seconds maxAge) {
  const std::string cache_control = fmt::format("public, max-age={}", maxAge.count());
  return [cache_control](platform::http::Handler next) -> platform::http::Handler {
    return [cache_control, next = std::move(next)](platform::http::ResponseWriter& w, platform::http::Request& r) {
      w.Headers().Set("Cache-Control", cache_control);
      w.Headers().Set("Vary", "HX-Request,Accept-Language,Accept-Encoding");
      next(w, r);
    };
  };
}

void registerStatic(platform::http::ServeMux& mux) {
  const platform::http::StaticTree& tree = web::GetStaticFS();
  const platform::http::Handler handler =
      cacheMiddleware(std::chrono::seconds(86400))(platform::http::FileServer(tree));
  const std::vector<std::string> files = tree.Walk();
  if (files.empty()) {
    const platform::error err = platform::New("static tree is empty");
    platform::log::Error("could not register static files", {{"err", err}});
    std::exit(1);
  }
  for (const std::string& path : files) {
    const std::string route = "/" + path;
    platform::log::Info("registering file", {{"path", route}});
    mux.Handle(route, handler);
  }
}

}  // namespace davsite::server
