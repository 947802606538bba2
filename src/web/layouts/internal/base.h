// The document layout that wraps every full page: head with the stylesheet and the htmx
// scripts, a header with the brand link and one link per supported language, and the
// main element that htmx navigation replaces. The page itself is the child content of the
// render context.
//
// An htmx navigation replaces only the main element, so its answer (Fragment) carries what
// else must follow the page shown: the title element, which htmx moves into the document,
// and the brand link and the language links as out-of-band swaps. The script /js/site.js
// then sets the html element's lang from the marked language link.
//
// Markup beyond the plain document of brand, language links and main:
//   - head: a meta "htmx-config" (404 answers are swapped in like 2xx ones, a history miss
//     reloads the page), the preload extension from DAVSITE_PRELOAD_SRC (the site's own copy
//     by default) with its integrity value, and the script /js/site.js;
//   - the brand link has id "brand", the nav id "languages"; the current language's link
//     ends in aria-current="page" (styled in the stylesheet);
//   - the fragment opens with the title element, then the brand link and the nav, each with
//     hx-swap-oob="true", then the page.
//
// Thread-safety: the components are immutable; render them from any number of threads.
#pragma once
#ifndef DAVSITE_INTERNAL_DAVSITE_WEB_LAYOUTS
#error "internal to davsite_web_layouts: include it from the module's own sources only"
#endif

#include <string>
#include <string_view>

#include "web/runtime/component.h"

namespace davsite::layouts {

// Returns the document with the given title around the context's child content.
runtime::ComponentPtr Base(std::string title);

// Returns the answer to an htmx navigation: the title element, the header's links as
// out-of-band swaps, then the context's child content.
runtime::ComponentPtr Fragment(std::string title);

// Returns the text of a document's title element: the page title with trailing spaces,
// tabs and carriage returns removed, " · " and the brand; the brand alone when nothing of
// the page title is left.
std::string DocumentTitle(std::string_view pageTitle);

}  // namespace davsite::layouts
