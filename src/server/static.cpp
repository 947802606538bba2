#include <fmt/core.h>

#include "http/file_server.h"
#include "internal/server.h"
#include "platform/log.h"
#include "server/server.h"
#include "web/layouts/base.h"
#include "web/static_fs.h"

namespace davsite::server {

namespace {

// Passes everything on to the writer it wraps, except that a failure of the server (5xx)
// is marked for no cache to keep: the next request may well succeed. A 503 also says when
// to ask again, unless the handler said so itself.
class FailureUncached final : public platform::http::ResponseWriter {
 public:
  explicit FailureUncached(platform::http::ResponseWriter& w) : w_(w) {}
  platform::http::Header& Headers() override { return w_.Headers(); }
  void WriteHeader(int status) override {
    if (status >= 500 && status < 600) {
      w_.Headers().Set("Cache-Control", "no-store");
      if (status == 503 && !w_.Headers().Has("Retry-After")) w_.Headers().Set("Retry-After", kRetryAfterSeconds);
    }
    w_.WriteHeader(status);
  }
  platform::Status Write(std::string_view data) override { return w_.Write(data); }
  platform::Status WriteShared(platform::http::SharedBody body) override { return w_.WriteShared(std::move(body)); }

 private:
  platform::http::ResponseWriter& w_;
};

}  // namespace

platform::http::Middleware cacheMiddleware(std::chrono::seconds maxAge) {
  const std::string cache_control = fmt::format("public, max-age={}", maxAge.count());
  return [cache_control](platform::http::Handler next) -> platform::http::Handler {
    return [cache_control, next = std::move(next)](platform::http::ResponseWriter& w, platform::http::Request& r) {
      w.Headers().Set("Cache-Control", cache_control);
      w.Headers().Set("Vary", "HX-Request,Accept-Language,Accept-Encoding");
      FailureUncached guarded(w);
      next(guarded, r);
    };
  };
}

void registerRobots(platform::http::ServeMux& mux) {
  const std::string_view* embedded = web::GetStaticFS().File("robots.txt");
  if (embedded == nullptr) return;
  // The build's origin is the value of the Host line; every mention of it is replaced.
  constexpr std::string_view kHost = "Host: ";
  const std::size_t at = embedded->find(kHost);
  if (at == std::string_view::npos) return;
  const std::size_t from = at + kHost.size();
  const std::string built(embedded->substr(from, embedded->find('\n', from) - from));
  const std::string& origin = layouts::PublicOrigin();
  if (built.empty() || built == origin) return;
  std::string text;
  for (std::size_t pos = 0;;) {
    const std::size_t found = embedded->find(built, pos);
    text.append(embedded->substr(pos, found == std::string_view::npos ? std::string_view::npos : found - pos));
    if (found == std::string_view::npos) break;
    text += origin;
    pos = found + built.size();
  }
  // The tree and its bytes live as long as the process, as the file server needs.
  static const std::string* bytes = new std::string(std::move(text));
  static const platform::http::StaticTree* tree =
      new platform::http::StaticTree({{"robots.txt", platform::http::StaticFile(*bytes)}});
  mux.Handle("/robots.txt", cacheMiddleware(std::chrono::seconds(86400))(platform::http::FileServer(*tree)));
}

platform::Status registerStatic(platform::http::ServeMux& mux) {
  const platform::http::StaticTree& tree = web::GetStaticFS();
  const platform::http::Handler handler =
      cacheMiddleware(std::chrono::seconds(86400))(platform::http::FileServer(tree));
  const std::vector<std::string> files = tree.Walk();
  if (files.empty()) {
    const platform::error err = platform::New("static tree is empty");
    platform::log::Error("could not register static files", {{"err", err}});
    return platform::Fail(err);
  }
  for (const std::string& path : files) {
    const std::string route = "/" + path;
    platform::log::Info("registering file", {{"path", route}});
    mux.Handle(route, handler);
  }
  return platform::Ok();
}

}  // namespace davsite::server
