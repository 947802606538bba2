// GET with the value read straight from the socket into its final string.
//
// hiredis collects a reply in a buffer that grows in steps (copying what it holds at each
// step) and then copies it once more into the reply object; for multi-megabyte values
// (stored images) those copies cost as much as the transfer. This reader sends the GET
// commands on the connection (conn.h), then parses the RESP2 replies itself: each bulk
// header, then the value received directly into a string of its announced size.
//
// Several GETs may be sent at once (pipelined): one write carries every command and the
// replies are read in order, so independent lookups share one round trip.
//
// A tracked read (on a connection that tracks in opt-in mode, see client.h) sends each GET as
// CLIENT CACHING yes, GET key, PTTL key: the server then reports later changes of the key,
// and the caller learns how long the value it read may live.
//
// Every wait is bounded by the connection's Bounds (see conn.h); a value of kLargeValue
// bytes or more is received in its turn.
//
// Thread-safety: works on one connection, which the caller owns for the call.
#pragma once
#ifndef DAVSITE_INTERNAL_DAVSITE_VALKEY
#error "internal to davsite_valkey: include it from the module's own sources only"
#endif

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "internal/conn.h"
#include "platform/errors.h"
#include "valkey/client.h"

namespace davsite::valkey {

// The answer to one GET: the value, std::nullopt for a missing key, or an error.
using GetResult = platform::Result<std::optional<std::string>>;

// Runs GET key on c. A transport or protocol failure marks c as broken, a server error
// reply does not.
GetResult DirectGet(Conn& c, std::string_view key);

// Runs GET for every key on c in one pipeline and returns the answers in the order of keys.
// After a transport or protocol failure every later answer is that failure as well.
// When pttl_ms is not empty (one slot per key) the reads are tracked and each slot receives
// the key's PTTL answer (milliseconds to live, -1 without expiry, -2 for no key).
std::vector<GetResult> DirectGets(Conn& c, std::span<const std::string_view> keys,
                                  std::span<std::int64_t> pttl_ms = {});

// Runs GET key on c with the value received into value (its earlier content is replaced) and
// each step reported to progress when it is not null (see ValueProgress). Returns true when
// the key exists, false for a missing key, or an error as DirectGet does. On failure value
// holds unspecified bytes, in the buffer that progress was told about. When pttl_ms is not null
// the read is tracked and *pttl_ms receives the key's PTTL answer.
platform::Result<bool> DirectGetInto(Conn& c, std::string_view key, std::string& value, const ValueProgress* progress,
                                     std::int64_t* pttl_ms = nullptr);

}  // namespace davsite::valkey
