// http: the HTTP layer, the handler model, the file server, the answer coder and the server.
//
// The request, the response writer and the handler model of the HTTP layer.
//
// A Handler answers one request by writing to a ResponseWriter; a Middleware wraps a
// handler in another. Handlers run on the server's worker threads, many at once; the
// Request and ResponseWriter belong to one request and are used by one thread at a time.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http/header.h"
#include "platform/context.h"
#include "platform/errors.h"
#include "platform/memo.h"

namespace davsite::platform::http {

// Immutable body bytes that many answers may send at once without a copy each: `bytes`
// stays valid while `owner` (or static storage, when owner is null) keeps it alive. A maker
// that sends the same bytes many times may give their fingerprint, Fingerprint::Of({bytes}),
// so that whatever tags or looks up the answer by its bytes need not hash them again.
struct SharedBody {
  std::string_view bytes;
  std::shared_ptr<const void> owner;
  std::optional<Fingerprint> digest = std::nullopt;
};

struct Request {
  std::string method;     // "GET", "HEAD", ...
  std::string target;     // the request target as received
  std::string path;       // percent-decoded path, rewritable by middleware
  std::string raw_path;   // path as received (still escaped)
  std::string raw_query;  // query after "?", without it
  Header header;
  std::string body;
  // The address of the connection's peer, as text ("127.0.0.1", "::1"); empty when unknown.
  std::string remote_addr;
  // The address of the client, where a proxy the site trusts passed the request on (read
  // from its forwarding headers by the site's outermost middleware); empty: the peer.
  std::string client_addr;
  // The request's context. The server gives it the request's deadline and cancels it once
  // the handler has returned, so that work the handler started and left running (helper
  // threads, Valkey calls) stops with the request; Err() reports ErrDeadlineExceeded or
  // ErrCanceled from then on. A client that goes away while the handler runs is noticed
  // only when its answer is written. Middleware may replace it with a derived context.
  Context ctx;
  // Values of the wildcards of the route that matched, percent-decoded.
  std::vector<std::pair<std::string, std::string>> path_values;
  // The pattern of the innermost route that matched ("GET /{uid}"), empty before routing;
  // it stays valid while the router does.
  std::string_view pattern;

  // Returns the value of the named wildcard, or "".
  std::string_view PathValue(std::string_view name) const;
};

class ResponseWriter {
 public:
  virtual ~ResponseWriter() = default;
  // The headers to send; changes after the status was written have no effect.
  virtual Header& Headers() = 0;
  // Sends the status (once; later calls are ignored).
  virtual void WriteHeader(int status) = 0;
  // Appends body bytes, writing status 200 first when no status was written.
  virtual Status Write(std::string_view data) = 0;
  // As Write, but the writer may keep a reference to body instead of copying its bytes.
  virtual Status WriteShared(SharedBody body) { return Write(body.bytes); }
};

using Handler = std::function<void(ResponseWriter&, Request&)>;
using Middleware = std::function<Handler(Handler)>;

// Returns the standard reason phrase of an HTTP status ("Found", "Not Found").
std::string_view StatusText(int status);

// Answers with status and a plain-text body of message plus a line feed; the headers
// "Cache-Control", "Content-Encoding", "Etag" and "Last-Modified" are dropped first.
void Error(ResponseWriter& w, std::string_view message, int status);
// Answers 404 with "404 page not found".
void NotFound(ResponseWriter& w);

// Answers with a redirect to target: a relative target is resolved against the request's
// path and cleaned (a trailing slash kept); "Location" carries it with every byte outside
// printable ASCII percent-encoded. GET and HEAD answers get "text/html; charset=utf-8"
// when no content type was set, and GET answers a one-line HTML body linking to it.
void Redirect(ResponseWriter& w, const Request& r, std::string_view target, int status);

}  // namespace davsite::platform::http
