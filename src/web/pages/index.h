// The home page template: one image tile per page of the catalogue, in list order, each
// overlaid with the page's title linking to the page.
//
// Thread-safety: the component is immutable; render it from any number of threads.
#pragma once

#include <vector>

#include "components/page/model.h"
#include "web/runtime/component.h"

namespace davsite::pages {

// Returns the home page for headers; with no headers it writes nothing.
runtime::ComponentPtr Home(std::vector<page::PageHeader> headers);

}  // namespace davsite::pages
