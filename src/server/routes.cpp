#include <chrono>

#include "components/images/images.h"
#include "components/page/page.h"
#include "components/translate/translate.h"
#include "filesystem/store/content_store.h"
#include "handlers/resthome/resthome.h"
#include "handlers/restimage/restimage.h"
#include "http/compress.h"
#include "http/file_server.h"
#include "internal/server.h"
#include "platform/log.h"
#include "server/server.h"
#include "templer/templer.h"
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
  return [next = std::move(next)](ResponseWriter& w, Request& r) {
    const auto start = std::chrono::steady_clock::now();
    next(w, r);
    const auto took = std::chrono::steady_clock::now() - start;
    platform::log::Info("request", {{"method", r.method},
                                    {"path", r.path},
                                    {"duration", std::chrono::duration_cast<std::chrono::nanoseconds>(took)}});
  };
}

Handler Server::RegisterRoutes() {
  outer_ = std::make_unique<platform::http::ServeMux>();
  registerStatic(*outer_);
  outer_->Handle("/", registerOther());
  return metrics::Middleware(httpStats_, loggingMiddleware(templer::Middleware(outer_->AsHandler())));
}

Handler Server::registerOther() {
  language_ = std::make_unique<platform::http::ServeMux>();

  // The content store: WebDAV with its connection check, then Valkey and the cache.
  store_ = filesystem::NewContentStore();

  auto pageService = page::New(store_.fs);
  answers_ = std::make_shared<restutil::Answers>(kKeptAnswers, kKeptAnswerBytes);
  resthome::New(*language_, resthome::FromPageService(pageService), answers_);

  images_ = images::New(store_.fs, store_.valkey);
  restimage::New(*language_, restimage::FromImageService(images_));

  language_->Handle("/", platform::http::FileServer(web::GetStaticFS()));

  auto translations = translate::New();
  return catchAll(*translations, language_->AsHandler());
}

Handler catchAll(const translate::Service& translations, Handler language) {
  return cacheMiddleware(std::chrono::seconds(45))(
      platform::http::Compress()(translations.Middleware(std::move(language))));
}

}  // namespace davsite::server
