// The document layout that wraps every full page: head with the stylesheet and the htmx
// scripts, a header with the brand link and one link per supported language, and the
// main element that htmx navigation replaces. The page itself is the child content of the
// render context.
//
// Thread-safety: the component is immutable; render it from any number of threads.
#pragma once

#include <string>

#include "web/runtime/component.h"

namespace davsite::layouts {

// Returns the document with the given title around the context's child content.
web::ComponentPtr Base(std::string title);

}  // namespace davsite::layouts
