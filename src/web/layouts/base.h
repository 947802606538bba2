// layouts: the document around every page, and sending a page in it (render.h).
//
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
//   - the fragment opens with the title element, then the brand link, the nav and the
//     footer, each with hx-swap-oob="true", then the page;
//   - the head of a page that exists (Meta::indexed) names its canonical address and its
//     other languages (hreflang de, en and x-default, the address without a language,
//     which redirects by the browser's language), a meta description and Open Graph
//     values; every address is absolute, under PublicOrigin();
//   - main carries tabindex="-1" so that site.js can move the focus to it after a
//     navigation; a footer element with id "site-footer" follows it;
//   - with the live preview on (SetLivePreview), a meta "live-preview" names the event
//     stream site.js listens to.
//
// Thread-safety: the components are immutable; render them from any number of threads.
#pragma once

#include <string>
#include <string_view>

#include "web/runtime/component.h"

namespace davsite::layouts {

// What the head and the footer say besides the title.
struct Meta {
  bool indexed = false;     // a page that exists: canonical, alternates and Open Graph
  bool article = false;     // og:type article (a content page) rather than website
  std::string description;  // plain text; no meta description when empty
  std::string imageUID;     // identifier of the cover for og:image; none when empty
  std::string footer;       // HTML of the footer, written unchanged
};

// Returns the document with the given title around the context's child content.
runtime::ComponentPtr Base(std::string title, Meta meta = {});

// Returns the answer to an htmx navigation: the title element, the header's links and the
// footer as out-of-band swaps, then the context's child content.
runtime::ComponentPtr Fragment(std::string title, Meta meta = {});

// The site's public origin (scheme and host, no trailing "/"): PUBLIC_ORIGIN when set and
// not empty, else the build's DAVSITE_PUBLIC_ORIGIN; read once.
const std::string& PublicOrigin();

// The address of the live preview's event stream.
inline constexpr std::string_view kLivePreviewPath = "/_live";
// Turns the live preview's marker in the head, and "Cache-Control: no-cache" on every
// HTML answer, on for the rest of the process (a local content folder). Call at start.
void SetLivePreview(bool on);
bool LivePreview();

// Returns the text of a document's title element: the page title with trailing spaces,
// tabs and carriage returns removed, " · " and the brand; the brand alone when nothing of
// the page title is left.
std::string DocumentTitle(std::string_view pageTitle);

}  // namespace davsite::layouts
