// The answer coder: a middleware that gives text answers a content coding by the request's
// "Accept-Encoding", gives successful answers a strong entity tag, and answers a GET or HEAD
// whose "If-None-Match" names that tag with 304 and no body.
//
// It collects the inner handler's answer, then:
// - a 200 answer without an entity tag or a content coding gets "Etag": a fingerprint of
//   its bytes (so every distinct body, a page and its htmx fragment alike, has its own);
// - a text answer (see Compressible) of at least kMinCompressBytes, without a coding or a
//   tag of its producer and not to a range request, is sent in the preferred coding with
//   "Content-Encoding", "Vary: Accept-Encoding" and the coded form's tag; a coded form
//   that would not be smaller is not used;
// - everything else (images, redirects, answers the producer coded itself) passes as it is.
// Coded forms are remembered by the fingerprint of the body and the coding, so a page
// served again to a brotli client is compressed once; the memo is bounded like
// platform::Memo (it starts afresh when full).
//
// Thread-safety: the middleware and the handlers it returns serve many requests at once.
#pragma once

#include <cstddef>

#include "http/coding.h"
#include "http/handler.h"

namespace davsite::platform::http {

struct CompressOptions {
  Effort effort = kServeEffort;
  // Bounds of the memo of coded forms, over both codings together.
  std::size_t memoEntries = 2048;
  std::size_t memoBytes = std::size_t{32} << 20;
};

// Returns the answer coder with the given options; every handler it wraps shares one memo.
Middleware Compress(CompressOptions options = {});

}  // namespace davsite::platform::http
