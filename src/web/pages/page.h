// The content-page template: the page's cover tile with its title, then the rendered
// content, written unchanged.
//
// Thread-safety: the component is immutable; render it from any number of threads.
#pragma once

#include "components/page/model.h"
#include "web/runtime/component.h"

namespace davsite::pages {

// Returns the content page for p. p.Content is trusted HTML and is written as it is.
runtime::ComponentPtr ContentPage(page::Page p);

}  // namespace davsite::pages
