#include "handlers/resthome/resthome.h"
#include "web/layouts/render.h"
#include "web/pages/index.h"
#include "web/pages/page.h"

namespace davsite::resthome {

std::shared_ptr<const Handler> New(platform::http::ServeMux& mux, std::shared_ptr<const pageService> src) {
  auto h = std::make_shared<const Handler>(std::move(src));
  mux.Handle("GET /{$}", [h](platform::http::ResponseWriter& w, platform::http::Request& r) { h->home(w, r); });
  mux.Handle("GET /{uid}", [h](platform::http::ResponseWriter& w, platform::http::Request& r) { h->page(w, r); });
  return h;
}

void Handler::home(platform::http::ResponseWriter& w, platform::http::Request& r) const {
  auto pages = src_->GetPages(r.ctx);
  if (!pages) {
    w.WriteHeader(500);
    return;
  }
  layouts::Render(r.ctx, w, r, pages::Home(std::move(*pages)));
}

void Handler::page(platform::http::ResponseWriter& w, platform::http::Request& r) const {
  auto p = src_->GetPage(r.ctx, r.PathValue("uid"));
  if (!p) {
    w.WriteHeader(500);
    return;
  }
  layouts::Render(r.ctx, w, r, pages::ContentPage(std::move(*p)));
}

}  // namespace davsite::resthome
