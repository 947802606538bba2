// resthome: the REST handlers of the site's pages, the home page and each content page.
//
// The home and content-page handlers.
//
// "GET /{$}" answers the language root with one tile per catalogue page; "GET /{uid}"
// answers one page. A page that does not exist answers 404 with a "page not found" page,
// any other failure 500 with a "could not be loaded" line, both inside the layout; htmx
// requests get the fragment instead of the document (the layout decides). Every page
// carries the site's footer text; the home page shows the home text above its tiles and
// takes its description from it, a content page from its first paragraph.
//
// Thread-safety: a Handler is immutable after New and serves many requests at once.
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "components/page/model.h"
#include "http/handler.h"
#include "http/mux.h"
#include "platform/context.h"
#include "platform/errors.h"

namespace davsite::page {
class Service;
}

namespace davsite::answers {
class Answers;
}

namespace davsite::translate {
class Service;
}

namespace davsite::resthome {

// What the handlers need of the page service.
class PageService {
 public:
  virtual ~PageService() = default;
  virtual platform::Result<page::Page> GetPage(const platform::Context& ctx, std::string_view uid) const = 0;
  virtual platform::Result<std::vector<page::PageHeader>> GetPages(const platform::Context& ctx) const = 0;
  // The footer and home texts; none by default.
  virtual page::SiteTexts GetSiteTexts(const platform::Context& /*ctx*/) const { return {}; }
};

class Handler {
 public:
  Handler(std::shared_ptr<const PageService> src, std::shared_ptr<answers::Answers> answers)
      : src_(std::move(src)), answers_(std::move(answers)) {}
  // Answers the home page.
  void home(platform::http::ResponseWriter& w, platform::http::Request& r) const;
  // Answers the content page named by the path value "uid".
  void page(platform::http::ResponseWriter& w, platform::http::Request& r) const;

 private:
  // Runs make, through the kept answers when there are any.
  void serve(platform::http::ResponseWriter& w, platform::http::Request& r,
             void (Handler::*make)(platform::http::ResponseWriter&, platform::http::Request&) const) const;
  void makeHome(platform::http::ResponseWriter& w, platform::http::Request& r) const;
  void makePage(platform::http::ResponseWriter& w, platform::http::Request& r) const;

  std::shared_ptr<const PageService> src_;
  std::shared_ptr<answers::Answers> answers_;  // null: every answer is made anew
};

// Returns the page service as a PageService.
std::shared_ptr<const PageService> FromPageService(std::shared_ptr<const page::Service> s);

// Creates the handler and registers "GET /{$}" and "GET /{uid}" on mux, in that order. The
// answers, when given, are keyed by the path the request arrived with (templer/templer.h).
std::shared_ptr<const Handler> New(platform::http::ServeMux& mux, std::shared_ptr<const PageService> src,
                                   std::shared_ptr<answers::Answers> answers = nullptr);

// Returns the handler of /sitemap.xml: every page of the catalogue in each language of
// translations (web/pages/sitemap.h), as "application/xml"; 500 when the content root
// cannot be listed.
platform::http::Handler Sitemap(std::shared_ptr<const PageService> src,
                                std::shared_ptr<const translate::Service> translations);

}  // namespace davsite::resthome
