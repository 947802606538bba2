#include "handlers/answers/answers.h"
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

std::shared_ptr<const Handler> New(platform::http::ServeMux& mux, std::shared_ptr<const pageService> src,
                                   std::shared_ptr<restutil::Answers> answers) {
  auto h = std::make_shared<const Handler>(std::move(src), std::move(answers));
  mux.Handle("GET /{$}", [h](platform::http::ResponseWriter& w, platform::http::Request& r) { h->home(w, r); });
  mux.Handle("GET /{uid}", [h](platform::http::ResponseWriter& w, platform::http::Request& r) { h->page(w, r); });
  return h;
}

void Handler::serve(platform::http::ResponseWriter& w, platform::http::Request& r,
                    void (Handler::*make)(platform::http::ResponseWriter&, platform::http::Request&) const) const {
  if (!answers_) {
    (this->*make)(w, r);
    return;
  }
  answers_->Serve(
      restutil::Answers::KeyOf(r), w, r,
      [this, make](platform::http::ResponseWriter& out, platform::http::Request& in) { (this->*make)(out, in); });
}

void Handler::home(platform::http::ResponseWriter& w, platform::http::Request& r) const {
  serve(w, r, &Handler::makeHome);
}

void Handler::page(platform::http::ResponseWriter& w, platform::http::Request& r) const {
  serve(w, r, &Handler::makePage);
}

void Handler::makeHome(platform::http::ResponseWriter& w, platform::http::Request& r) const {
  auto pages = src_->GetPages(r.ctx);
  if (!pages) {
    renderError(w, r, pages::LoadFailed(r.ctx), 500);
    return;
  }
  layouts::Render(r.ctx, w, r, pages::Home(std::move(*pages)));
}

void Handler::makePage(platform::http::ResponseWriter& w, platform::http::Request& r) const {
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
