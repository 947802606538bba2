#include <chrono>
#include <cstdlib>
#include <span>

#include "components/images/images.h"
#include "components/images/settings.h"
#include "components/page/page.h"
#include "components/translate/translate.h"
#include "filesystem/store/content_store.h"
#include "handlers/resthome/resthome.h"
#include "handlers/restimage/restimage.h"
#include "http/compress.h"
#include "http/file_server.h"
#include "internal/live_preview.h"
#include "internal/server.h"
#include "platform/log.h"
#include "server/client_addr.h"
#include "server/server.h"
#include "templer/templer.h"
#include "web/layouts/base.h"
#include "web/static_fs.h"

namespace davsite::server {

using platform::http::Handler;
using platform::http::Request;
using platform::http::ResponseWriter;

namespace {
// The kept page answers: every page in both languages, as document and as fragment, for a
// site of a few hundred pages, in at most 32 MiB.
constexpr std::size_t kKeptAnswers = 2048;
constexpr std::size_t kKeptAnswerBytes = std::size_t{32} << 20;
}  // namespace

Handler Server::loggingMiddleware(Handler next) const {
  return [this, next = std::move(next)](ResponseWriter& w, Request& r) {
    namespace log = platform::log;
    const auto start = std::chrono::steady_clock::now();
    // Named once here for everything after: the request record, the image endpoint's count
    // of misses per client.
    r.client_addr = ClientAddress(r, proxies_);
    metrics::CountingWriter counted(w);
    next(counted, r);
    const auto took = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start);
    // A request the client got wrong (4xx) is the client's business: debug, not info.
    const int status = counted.Code();
    const log::Level level = status >= 400 && status < 500 ? log::Level::Debug : log::Level::Info;
    // Tested before anything of the record is built: a record below the level costs this.
    if (!log::Enabled(level)) return;
    const std::string lang = translate::Language(r.ctx);
    log::Attr attrs[] = {{"method", r.method},
                         {"path", r.path},
                         {"duration", took},
                         {"status", status},
                         {"bytes", static_cast<int64_t>(counted.Bytes())},
                         {"client", r.client_addr},
                         {"query", r.raw_query},
                         {"lang", lang}};
    std::span<const log::Attr> record(attrs);
    // A request without a query has no "query" attribute: "lang" takes its place.
    if (r.raw_query.empty()) {
      attrs[6] = std::move(attrs[7]);
      record = record.first(7);
    }
    log::Write(level, "request", record);
  };
}

platform::Result<Handler> Server::RegisterRoutes() {
  outer_ = std::make_unique<platform::http::ServeMux>();
  registerRobots(*outer_);
  if (auto registered = registerStatic(*outer_); !registered) return platform::Fail(registered.error());
  auto other = registerOther();
  if (!other) return other;
  outer_->Handle("/", std::move(*other));
  return metrics::Middleware(httpStats_, loggingMiddleware(templer::Middleware(outer_->AsHandler())));
}

platform::Result<Handler> Server::registerOther() {
  language_ = std::make_unique<platform::http::ServeMux>();

  // The content store: WebDAV with its connection check, then Valkey and the cache.
  auto store = filesystem::NewContentStore();
  if (!store) return platform::Fail(store.error());
  store_ = std::move(*store);

  auto translations = translate::New();
  auto PageService = page::New(store_.fs, store_.valkey);
  answers_ = std::make_shared<answers::Answers>(kKeptAnswers, kKeptAnswerBytes);
  auto pages = resthome::FromPageService(PageService);
  resthome::New(*language_, pages, answers_);
  outer_->Handle("/sitemap.xml", cacheMiddleware(std::chrono::seconds(45))(
                                     platform::http::Compress()(resthome::Sitemap(pages, translations))));
  registerLivePreview();

  // Both were checked at start (server/settings.h), so only valid values are read here.
  images_ = images::New(store_.fs, store_.valkey, images::LimitsFromEnv().value_or(images::Limits{}));
  restimage::New(*language_, restimage::FromImageService(images_),
                 images::FormatsFromEnv().value_or(images::Formats{imaging::OutputFormat::kJpeg}));

  language_->Handle("/", platform::http::FileServer(web::GetStaticFS()));

  return catchAll(*translations, language_->AsHandler());
}

void Server::registerLivePreview() {
  const std::string path(layouts::kLivePreviewPath);
  if (store_.local) {
    auto live = LivePreview::Watch(store_.local->root());
    if (live) {
      live_ = *live;
      layouts::SetLivePreview(true);
      outer_->Handle(path, live_->Handler());
      return;
    }
    platform::log::Error("could not watch content folder", {{"err", live.error()}});
  }
  // The address names nothing without a local folder; answered here so that it is not
  // taken for a page.
  outer_->Handle(path, [](ResponseWriter& w, Request&) { platform::http::NotFound(w); });
}

Handler catchAll(const translate::Service& translations, Handler language) {
  return cacheMiddleware(std::chrono::seconds(45))(
      platform::http::Compress()(translations.Middleware(std::move(language))));
}

}  // namespace davsite::server
