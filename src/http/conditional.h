// What an answer depends on in the request's headers: matching "If-None-Match" and
// "If-Match" against its entity tag, the 304 answer, the content coding the request
// prefers, and naming "Accept-Encoding" in "Vary".
//
// Thread-safety: plain functions over the values given.
#pragma once

#include <string_view>

#include "http/coding.h"
#include "http/handler.h"

namespace davsite::platform::http {

// Returns true iff the "If-None-Match" value `list` names etag (a quoted tag, weak or
// strong): "*", or a comma-separated list of tags one of which equals etag by the weak
// comparison ("W/" prefixes ignored on both sides, the quoted texts compared byte for
// byte). A malformed list matches nothing from its first malformed element on; an empty
// etag matches nothing.
bool NoneMatch(std::string_view list, std::string_view etag);

// Returns true iff the "If-Match" value `list` names etag by the strong comparison: "*"
// when etag is not empty, or a listed tag equal to etag with neither of them weak.
bool StrongMatch(std::string_view list, std::string_view etag);

// Returns true iff request r carries an "If-Match" that etag fails: a list other than "*"
// that does not name etag by the strong comparison. Such a request is answered 412.
bool IfMatchFails(const Request& r, std::string_view etag);

// Returns true iff request r is a GET or HEAD whose "If-None-Match" names etag.
bool NotModifiedSince(const Request& r, std::string_view etag);

// Answers 304 Not Modified: the headers already set stay (validators, "Cache-Control",
// "Vary") but those describing the body ("Content-Type", "Content-Length",
// "Content-Encoding", "Content-Range", "Accept-Ranges") go; no body.
void NotModified(ResponseWriter& w);

// Returns the coding to answer r with among those on offer (Negotiate over its
// "Accept-Encoding", identity when it has none).
Coding PreferredCoding(const Request& r, Offer offer = {});

// Adds token to the comma-separated "Vary" value of h unless it names it already.
void AddVary(Header& h, std::string_view token);

}  // namespace davsite::platform::http
