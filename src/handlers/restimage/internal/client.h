// The name under which the image endpoint counts a request's client (images::MissLimit).
//
// It is the client's address as the site's middleware named it (Request::client_addr: the
// peer, or what a trusted proxy in front says; see TRUSTED_PROXIES), else the peer's. An
// IPv6 address counts by its /64 prefix, which one subscriber usually holds whole, and an
// IPv4 address mapped into IPv6 as the IPv4 address.
//
// Thread-safety: pure function.
#pragma once
#ifndef DAVSITE_INTERNAL_DAVSITE_HANDLERS_RESTIMAGE
#error "internal to davsite_handlers_restimage: include it from the module's own sources only"
#endif

#include <string>

#include "http/handler.h"

namespace davsite::restimage {

// Returns the client name of r.
std::string ClientOf(const platform::http::Request& r);

}  // namespace davsite::restimage
