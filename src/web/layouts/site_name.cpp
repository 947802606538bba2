/*
 * Picks the site's name on first use and keeps it in a function-local static, so later changes to
 * the environment have no effect.
 */
#include "web/layouts/site_name.h"

#include <cstdlib>

#ifndef DAVSITE_BRAND
#error "DAVSITE_BRAND must name the site"
#endif

namespace davsite::layouts {

std::string_view DefaultSiteName() { return DAVSITE_BRAND; }

const std::string& SiteName() {
  static const std::string name = [] {
    const char* v = std::getenv("SITE_NAME");
    return std::string(v != nullptr && *v != '\0' ? std::string_view(v) : DefaultSiteName());
  }();
  return name;
}

}  // namespace davsite::layouts
