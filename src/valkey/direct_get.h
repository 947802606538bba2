// GET with the value read straight from the socket into its final string.
//
// hiredis collects a reply in a buffer that grows in steps (copying what it holds at each
// step) and then copies it once more into the reply object; for multi-megabyte values
// (stored images) those copies cost as much as the transfer. This reader sends GET through
// hiredis, then parses the one RESP2 reply itself: the bulk header, then the value received
// directly into a string of its announced size.
//
// Thread-safety: works on one connection, which the caller owns for the call.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/errors.h"

struct redisContext;

namespace davsite::valkey {

// Runs GET key on c. Returns the value, std::nullopt for a missing key, or an error. A
// transport or protocol failure marks c as broken (c->err), a server error reply does not.
platform::Result<std::optional<std::string>> DirectGet(redisContext* c, std::string_view key);

}  // namespace davsite::valkey
