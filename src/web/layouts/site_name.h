// The site's name, shown in the page header and at the end of every document title.
//
// Thread-safety: SiteName reads the environment once, on its first call (safe from many
// threads at once).
#pragma once

#include <string>
#include <string_view>

namespace davsite::layouts {

// The name the build gives the site (the DAVSITE_BRAND build setting).
std::string_view DefaultSiteName();
// SITE_NAME when it is set and not empty, else DefaultSiteName().
const std::string& SiteName();

}  // namespace davsite::layouts
