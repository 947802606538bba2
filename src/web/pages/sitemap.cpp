/*
 * Builds the sitemap as one string, with a url element per entry in the given order. Addresses and
 * language codes are escaped, as a bare ampersand would break the XML.
 */
#include "web/pages/sitemap.h"

#include "platform/html.h"

namespace davsite::pages {

std::string Sitemap(const std::vector<SitemapEntry>& entries, const std::string& origin) {
  std::string out =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<urlset xmlns=\"http://www.sitemaps.org/schemas/sitemap/0.9\" "
      "xmlns:xhtml=\"http://www.w3.org/1999/xhtml\">\n";
  const auto link = [&](std::string_view hreflang, std::string_view href) {
    out += "<xhtml:link rel=\"alternate\" hreflang=\"";
    out += platform::html::Escape(hreflang);
    out += "\" href=\"";
    out += platform::html::Escape(href);
    out += "\"/>";
  };
  for (const SitemapEntry& e : entries) {
    out += "<url><loc>";
    out += platform::html::Escape(e.url);
    out += "</loc>";
    // The entry matches itself too: a path in two languages gives two url elements, each with both
    // alternates. The scan is quadratic in the entries.
    for (const SitemapEntry& other : entries) {
      if (other.path == e.path) link(other.lang, other.url);
    }
    // origin must not end in a slash, as path starts with one.
    link("x-default", origin + e.path);
    if (e.dated) {
      // Whole seconds in UTC: the W3C date-time form sitemaps take.
      platform::Time utc{e.lastmod.unix_seconds, 0, 0};
      if (auto text = platform::FormatRFC3339Nano(utc)) {
        out += "<lastmod>";
        out += *text;
        out += "</lastmod>";
      }
    }
    out += "</url>\n";
  }
  out += "</urlset>\n";
  return out;
}

}  // namespace davsite::pages
