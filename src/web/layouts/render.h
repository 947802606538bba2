// Sending a page: for an htmx request (header "HX-Request" exactly "true") the fragment
// of Fragment around it, else the full document of Base around it.
//
// Thread-safety: Render keeps no state; it may run on many requests at once.
#pragma once

#include <string>

#include "http/handler.h"
#include "platform/context.h"
#include "web/layouts/base.h"
#include "web/runtime/component.h"

namespace davsite::layouts {

// What the layout takes from the page besides its markup.
struct Options {
  std::string title;  // the page's own title (see DocumentTitle); empty: the brand alone
  int status = 200;   // the answer's status
  Meta meta;          // head and footer; indexed only with status 200
};

// Renders component into w for request r with ctx. Sets the status of options (nothing
// for 200) and, with the live preview on, "Cache-Control: no-cache" (the owner's browser
// revalidates every page by its entity tag); no other header, so the content type is
// sniffed from the markup. A render error
// is logged as "error while rendering component"; what was written stays sent. Also writes
// the line "layout:  true" (false when the query has a parameter "c") to standard output
// when the log level is debug.
void Render(const platform::Context& ctx, platform::http::ResponseWriter& w, const platform::http::Request& r,
            const runtime::ComponentPtr& component, const Options& options = {});

}  // namespace davsite::layouts
