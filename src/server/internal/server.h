// The steps of the process set-up below its contract, for the set-up's own sources and its
// tests: the port rule, the cache headers and the static routes.
#pragma once
#ifndef DAVSITE_INTERNAL_DAVSITE_SERVER
#error "internal to davsite_server: include it from the module's own sources only"
#endif

#include <chrono>
#include <cstdint>
#include <string_view>

#include "http/handler.h"
#include "http/mux.h"

namespace davsite::translate {
class Service;
}

namespace davsite::server {

// Returns the port to listen on from the PORT value: 8080 when unset, empty, not a decimal
// integer (optional sign, leading zeros allowed) or 0; any other integer unchanged.
std::int64_t parsePort(const char* value);

// The "Retry-After" of a 503 whose handler gave none.
inline constexpr std::string_view kRetryAfterSeconds = "30";

// Returns a middleware that sets "Cache-Control: public, max-age=<maxAge>" and "Vary"
// before running the next handler; an answer 5xx gets "Cache-Control: no-store" in its
// place (and a 503 "Retry-After" when it has none).
platform::http::Middleware cacheMiddleware(std::chrono::seconds maxAge);

// Registers one exact route per embedded static file on mux, with a one-day cache. Fails,
// after logging it, when the embedded tree is empty.
platform::Status registerStatic(platform::http::ServeMux& mux);
// When the public origin at run time (PUBLIC_ORIGIN) differs from the build's, registers
// /robots.txt with the embedded text's origin replaced by it; call before registerStatic,
// whose route it then takes precedence over (the first of equal routes wins).
void registerRobots(platform::http::ServeMux& mux);

// Returns the handler of the catch-all route around the language router: the 45 s cache
// headers, then the answer coder (entity tags, 304s, compressed pages and fragments), then
// the language middleware of translations. The static routes need no coder: the embedded
// files carry their tags and compressed forms.
platform::http::Handler catchAll(const translate::Service& translations, platform::http::Handler language);

}  // namespace davsite::server
