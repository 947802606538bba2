// ServeMux: a method-and-path pattern router.
//
// A pattern is an optional method, a space and a path. A path ending in "/" matches every
// request path that begins with it; any other path matches only itself. "{name}" matches
// one non-empty segment (read back with Request::PathValue), "{$}" only the end of the
// path. "GET" patterns match GET and HEAD; patterns without a method match every method.
// The most specific matching pattern wins. Request paths holding empty, "." or ".."
// segments are first answered with a 301 to the cleaned path (trailing slash and query
// kept). A request that matches nothing is answered 404.
//
// Thread-safety: Handle is called during start-up only; ServeHTTP may then run on many
// threads at once.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "http/handler.h"

namespace davsite::platform::http {

class ServeMux {
 public:
  // Registers handler for pattern. REQUIRES: pattern is well formed.
  void Handle(std::string_view pattern, Handler handler);
  // Routes one request.
  void ServeHTTP(ResponseWriter& w, Request& r) const;
  // Returns a handler that routes through this mux (which must outlive it).
  Handler AsHandler() const;

 private:
  struct Segment {
    enum Kind { Literal, Wildcard, End } kind;
    std::string text;  // literal text or wildcard name
  };
  struct Route {
    std::string pattern;  // as registered
    std::string method;   // empty: every method
    std::vector<Segment> segments;
    bool prefix = false;  // path ended in "/"
    Handler handler;
  };
  // Returns the match rank of route for the path's segments, or -1 when it does not match.
  static long rank(const Route& route, const std::vector<std::string_view>& segs, bool trailing_slash,
                   std::string_view method);

  std::vector<Route> routes_;
};

}  // namespace davsite::platform::http
