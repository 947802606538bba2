// The pages shown instead of a content page that cannot be shown: "page not found" with a
// link to the home page, and a one-line "this page could not be loaded". Both are written
// in the context's language (German for any other).
//
// Markup: a div "flex items-start justify-center pt-24 bg-black min-h-screen px-12" holding
// a section "max-w-6xl w-full prose prose-invert"; inside it, for a missing page an h1 with
// the message and a p with a sentence and the home link, for a failed one a single p.
//
// Thread-safety: the components are immutable; render them from any number of threads.
#pragma once

#include <string>

#include "platform/context.h"
#include "web/runtime/component.h"

namespace davsite::pages {

// A page of its own: the text of its title and its markup.
struct ErrorPage {
  std::string title;
  runtime::ComponentPtr body;
};

// Returns the page for an address that names no page.
ErrorPage NotFound(const platform::Context& ctx);
// Returns the page for a page that exists but failed to load.
ErrorPage LoadFailed(const platform::Context& ctx);

}  // namespace davsite::pages
