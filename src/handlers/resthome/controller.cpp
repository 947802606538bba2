#include "handlers/resthome/resthome.h"
#include "web/layouts/render.h"
#include "web/pages/error.h"
#include "web/pages/index.h"
#include "web/pages/page.h"

namespace davsite::resthome {
namespace {

// Answers with an error page inside the layout.
void renderError(platform::http::ResponseWriter& w, platform::http::Request& r, const pages::ErrorPage& page,
                 int status) {
  layouts::Render(r.ctx, w, r, page.body, {page.title, status});
}

}  // namespace

std::shared_ptr<const Handler> New(platform::http::ServeMux& mux, std::shared_ptr<const pageService> src) {
  auto h = std::make_shared<const Handler>(std::move(src));
  mux.Handle("GET /{$}", [h](platform::http::ResponseWriter& w, platform::http::Request& r) { h->home(w, r); });
  mux.Handle("GET /{uid}", [h](platform::http::ResponseWriter& w, platform::http::Request& r) { h->page(w, r); });
  return h;
}

void Handler::home(platform::http::ResponseWriter& w, platform::http::Request& r) const {
  auto pages = src_->GetPages(r.ctx);
  if (!pages) {
    renderError(w, r, pages::LoadFailed(r.ctx), 500);
    return;
  }
  layouts::Render(r.ctx, w, r, pages::Home(std::move(*pages)));
}

void Handler::page(platform::http::ResponseWriter& w, platform::http::Request& r) const {
  auto p = src_->GetPage(r.ctx, r.PathValue("uid"));
  if (!p) {
    if (platform::Is(p.error(), page::ErrNotFound)) {
      renderError(w, r, pages::NotFound(r.ctx), 404);
    } else {
      renderError(w, r, pages::LoadFailed(r.ctx), 500);
    }
    return;
  }
  std::string title = p->Title;
  layouts::Render(r.ctx, w, r, pages::ContentPage(std::move(*p)), {std::move(title)});
}

}  // namespace davsite::resthome
