// The sitemap: every page in every language it has, with the addresses of its other
// languages (xhtml:link alternates, x-default the address without a language) and the
// modification time of the page's Markdown file in that language; the home page in
// every language first, without a date. Addresses are absolute, under the public origin.
//
// Thread-safety: a pure function.
#pragma once

#include <string>
#include <vector>

#include "platform/times.h"

namespace davsite::pages {

// One address of the site in one language.
struct SitemapEntry {
  std::string path;  // the address without a language, "/" or "/about"
  std::string lang;  // the language code
  std::string url;   // the absolute address in that language
  platform::Time lastmod;
  bool dated = false;  // lastmod is known
};

// Returns the sitemap document of entries; entries with the same path are one page's
// languages and name each other as alternates. origin is the public origin.
std::string Sitemap(const std::vector<SitemapEntry>& entries, const std::string& origin);

}  // namespace davsite::pages
