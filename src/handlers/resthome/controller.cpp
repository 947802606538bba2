/*
 * Both routes pass through serve, which either runs the matching make function directly or hands
 * it to the shared answers under a key taken from the request. The make functions load from the
 * page source, fill the layout options and render. A failed load ends in renderError instead, so
 * the layout draws error pages too.
 */
#include "handlers/answers/answers.h"
#include "handlers/resthome/resthome.h"
#include "web/layouts/render.h"
#include "web/pages/error.h"
#include "web/pages/index.h"
#include "web/pages/page.h"

namespace davsite::resthome {
namespace {

// Answers with an error page inside the layout, with the site's footer.
void renderError(platform::http::ResponseWriter& w, platform::http::Request& r, const pages::ErrorPage& page,
                 int status, std::string footer) {
  layouts::Options options{page.title, status, {}};
  // Of the meta fields only the footer is set, so the indexed flag that successful pages raise
  // keeps its default on an error page.
  options.meta.footer = std::move(footer);
  layouts::Render(r.ctx, w, r, page.body, options);
}

}  // namespace

std::shared_ptr<const Handler> New(platform::http::ServeMux& mux, std::shared_ptr<const PageService> src,
                                   std::shared_ptr<answers::Answers> answers) {
  auto h = std::make_shared<const Handler>(std::move(src), std::move(answers));
  // Each route's lambda holds a shared pointer to the handler, so it lives as long as the routes
  // do, even when the caller drops the returned pointer.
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
  // The maker works on the writer and request that Serve passes to it, not on w and r directly,
  // which leaves Serve free to pass others.
  answers_->Serve(
      answers::Answers::KeyOf(r), w, r,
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
    // The content source failed just now: its root texts are not waited for as well.
    renderError(w, r, pages::LoadFailed(r.ctx), 500, "");
    return;
  }
  page::SiteTexts texts = src_->GetSiteTexts(r.ctx);
  layouts::Options options;
  options.meta.indexed = true;
  options.meta.description = std::move(texts.homeDescription);
  options.meta.footer = std::move(texts.footer);
  // The first cover stands for the site in link previews.
  for (const page::PageHeader& header : *pages) {
    // Pages without a cover are skipped: with covers "", "a" and "b" the preview is "a". When no
    // page has one, imageUID keeps its default.
    if (header.CoverImageUID.empty()) continue;
    // This is a copy, and the loop runs before the render call, because pages::Home takes the
    // whole list by move.
    options.meta.imageUID = header.CoverImageUID;
    break;
  }
  layouts::Render(r.ctx, w, r, pages::Home(std::move(*pages), std::move(texts.home)), options);
}

void Handler::makePage(platform::http::ResponseWriter& w, platform::http::Request& r) const {
  auto p = src_->GetPage(r.ctx, r.PathValue("uid"));
  if (!p) {
    // Only ErrNotFound becomes a 404. In that case the source did answer, so asking it for the
    // footer as well is reasonable.
    if (platform::Is(p.error(), page::ErrNotFound)) {
      renderError(w, r, pages::NotFound(r.ctx), 404, src_->GetSiteTexts(r.ctx).footer);
    } else {
      // The content source failed just now: its root texts are not waited for as well.
      renderError(w, r, pages::LoadFailed(r.ctx), 500, "");
    }
    return;
  }
  page::SiteTexts texts = src_->GetSiteTexts(r.ctx);
  layouts::Options options;
  // Title, description and cover are copied, since the page itself is moved into ContentPage at
  // the end and still needs them there.
  options.title = p->Title;
  options.meta.indexed = true;
  options.meta.article = true;
  options.meta.description = p->Description;
  options.meta.imageUID = p->CoverImageUID;
  options.meta.footer = std::move(texts.footer);
  layouts::Render(r.ctx, w, r, pages::ContentPage(std::move(*p)), options);
}

}  // namespace davsite::resthome
