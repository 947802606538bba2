// Sending a page: the component alone for an htmx request (header "HX-Request" exactly
// "true"), else the full document of Base around it.
//
// Thread-safety: Render keeps no state; it may run on many requests at once.
#pragma once

#include "platform/context.h"
#include "platform/http/handler.h"
#include "web/runtime/component.h"

namespace davsite::layouts {

// Renders component into w for request r with ctx. Sets no header and no status, so the
// answer is a 200 whose content type is sniffed from the markup. A render error is logged
// as "error while rendering component"; what was written stays sent. Also writes the line
// "layout:  true" (false when the query has a parameter "c") to standard output.
void Render(const platform::Context& ctx, platform::http::ResponseWriter& w, const platform::http::Request& r,
            const web::ComponentPtr& component);

}  // namespace davsite::layouts
