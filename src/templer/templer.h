// templer: what the page templates need of the request, its path as the browser sent it.
//
// The request-path middleware: keeps the path exactly as the browser sent it, before any
// later middleware rewrites it, so that views can build links from it.
//
// Thread-safety: stateless; safe on many requests at once.
#pragma once

#include <string>

#include "http/handler.h"
#include "platform/context.h"

namespace davsite::templer {

// Returns a handler that stores the request path in the request context, then runs next.
platform::http::Handler Middleware(platform::http::Handler next);

// Returns the stored request path without its first "/" ("/de/a" gives "de/a"). Without
// a stored path it logs "could not extract request path from context" and returns "".
std::string Path(const platform::Context& ctx);

}  // namespace davsite::templer
