// pages: the page templates (home, content page, error page, sitemap).
//
// The home page template: a heading with the site's name (for assistive technology and
// search engines; the header shows the name already), the owner's introduction when the
// content root has one, then one image tile per page of the catalogue, in list order, each
// overlaid with the page's title linking to the page.
//
// Thread-safety: the component is immutable; render it from any number of threads.
#pragma once

#include <string>
#include <vector>

#include "components/page/model.h"
#include "web/runtime/component.h"

namespace davsite::pages {

// Returns the home page for headers, with the introduction intro (trusted HTML, written
// as it is; nothing when empty) above the tiles.
runtime::ComponentPtr Home(std::vector<page::PageHeader> headers, std::string intro = {});

// Returns the tile of header's cover: no image without a cover, lazy loading from the
// third tile of a page (index counts from 0).
runtime::ComponentPtr CoverTile(const page::PageHeader& header, std::size_t index);

}  // namespace davsite::pages
