/*
 * The returned handler builds the sitemap anew for each request. It lists the pages once per
 * supported language, groups the entries by their path without the language, and writes the home
 * entries first, then the groups. A listing that fails in any language ends the request with 500
 * before any of the body is written.
 */
#include <map>

#include "components/translate/translate.h"
#include "handlers/resthome/resthome.h"
#include "web/layouts/base.h"
#include "web/pages/sitemap.h"

namespace davsite::resthome {
namespace {

// The address of a page path without its language segment ("de/about" gives "/about").
std::string neutralPath(const std::string& path) {
  const std::size_t slash = path.find('/');
  // A path with no slash, such as "de", gives "/", the neutral path the home entries carry.
  return slash == std::string::npos ? "/" : path.substr(slash);
}

}  // namespace

platform::http::Handler Sitemap(std::shared_ptr<const PageService> src,
                                std::shared_ptr<const translate::Service> translations) {
  return [src = std::move(src), translations = std::move(translations)](platform::http::ResponseWriter& w,
                                                                        platform::http::Request& r) {
    const std::string& origin = layouts::PublicOrigin();
    std::vector<pages::SitemapEntry> homes;
    // Each page's languages, in the order the pages first appear.
    std::vector<std::string> order;
    // The map sorts by path, so order has to remember the first-seen sequence separately.
    std::map<std::string, std::vector<pages::SitemapEntry>> byPage;
    for (const std::string& lang : translations->SupportedLanguages()) {
      const platform::Context ctx = translations->InLanguage(r.ctx, lang);
      const std::string home = translate::PathForLang(ctx, lang, {""});
      homes.push_back({"/", lang, origin + "/" + home, {}, false});
      auto headers = src->GetPages(ctx);
      if (!headers) {
        w.WriteHeader(500);
        return;
      }
      for (const page::PageHeader& header : *headers) {
        const std::string path = translate::Path(ctx, {header.UID});
        // An existing group is left as it is: "de/about" and "en/about" both land under "/about",
        // and only the first adds it to order.
        auto [it, added] = byPage.try_emplace(neutralPath(path));
        if (added) order.push_back(it->first);
        it->second.push_back({it->first, lang, origin + "/" + path, header.Modified, !header.Modified.IsZero()});
      }
    }
    std::vector<pages::SitemapEntry> entries = std::move(homes);
    for (const std::string& path : order) {
      // Each path stands in order once, so no group is moved from twice.
      for (pages::SitemapEntry& e : byPage[path]) entries.push_back(std::move(e));
    }
    w.Headers().Set("Content-Type", "application/xml; charset=utf-8");
    w.Write(pages::Sitemap(entries, origin));
  };
}

}  // namespace davsite::resthome
