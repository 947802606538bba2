// The name under which the image endpoint counts a request's client (images::MissLimit).
//
// It is the address of the peer, except when the peer is on loopback: then it is a proxy
// on this host (the deployment's nginx), and the client is the last address of
// X-Forwarded-For, the one that proxy appended; the earlier ones come from the client and
// prove nothing. An IPv6 address counts by its /64 prefix, which one subscriber usually
// holds whole. A loopback peer without the header is a local client, counted as itself.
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
