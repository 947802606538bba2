/*
 * Turns each pattern into a list of segments once, at registration, and then tests every route
 * against each request in a linear scan. Requests are split by the same function as patterns, so
 * the two lists compare index by index. A request whose path is not in cleaned form is redirected
 * before any route is tried. The winner is the route with the highest rank, and its wildcards are
 * copied into the request before its handler runs.
 */
#include "http/mux.h"

#include "platform/url.h"

namespace davsite::platform::http {
namespace {

// Splits "/a/b/" into {"a", "b"} and reports the trailing slash.
std::vector<std::string_view> splitPath(std::string_view path, bool& trailing) {
  // The segments are views into path, which must outlive them. "/" gives no segments and no
  // trailing slash, while "/a//b" gives an empty segment in the middle.
  std::vector<std::string_view> segs;
  trailing = path.size() > 1 && path.back() == '/';
  size_t i = path.starts_with('/') ? 1 : 0;
  while (i < path.size()) {
    const auto next = path.find('/', i);
    if (next == std::string_view::npos) {
      segs.push_back(path.substr(i));
      break;
    }
    segs.push_back(path.substr(i, next - i));
    i = next + 1;
  }
  return segs;
}

}  // namespace

void ServeMux::Handle(std::string_view pattern, Handler handler) {
  Route route;
  route.pattern = std::string(pattern);
  std::string_view path = pattern;
  // Without a space the whole pattern is the path, and the empty method then matches every request
  // method.
  if (const auto sp = pattern.find(' '); sp != std::string_view::npos) {
    route.method = std::string(pattern.substr(0, sp));
    path = pattern.substr(sp + 1);
  }
  route.prefix = path.ends_with('/');
  bool trailing = false;
  for (std::string_view seg : splitPath(path, trailing)) {
    if (seg == "{$}") {
      route.segments.push_back({Segment::End, ""});
    } else if (seg.size() > 2 && seg.front() == '{' && seg.back() == '}') {
      route.segments.push_back({Segment::Wildcard, std::string(seg.substr(1, seg.size() - 2))});
    } else {
      route.segments.push_back({Segment::Literal, std::string(seg)});
    }
  }
  // "/{$}" matches only "/": no segments and no prefix.
  if (!route.segments.empty() && route.segments.back().kind == Segment::End) {
    route.segments.pop_back();
    route.prefix = false;
  }
  route.handler = std::move(handler);
  routes_.push_back(std::move(route));
}

long ServeMux::rank(const Route& route, const std::vector<std::string_view>& segs, bool trailing_slash,
                    std::string_view method) {
  // A GET route also takes HEAD, but a HEAD route does not take GET.
  if (!route.method.empty() && route.method != method && !(route.method == "GET" && method == "HEAD")) {
    return -1;
  }
  long literals = 0;
  if (route.prefix) {
    // Every segment of the pattern must match; the request may go on beyond it.
    if (segs.size() < route.segments.size()) return -1;
    // "/a/" matches "/a/" and "/a/b" but not "/a". The pattern "/" has no segments and is exempt,
    // since splitPath reports no trailing slash for the root.
    if (segs.size() == route.segments.size() && !trailing_slash && !route.segments.empty()) return -1;
  } else {
    if (segs.size() != route.segments.size() || trailing_slash) return -1;
  }
  for (size_t i = 0; i < route.segments.size(); ++i) {
    const Segment& s = route.segments[i];
    if (s.kind == Segment::Literal) {
      if (segs[i] != s.text) return -1;
      ++literals;
    } else if (segs[i].empty()) {
      return -1;
    }
  }
  // Exact patterns beat prefixes; more literal segments beat wildcards; longer prefixes
  // beat shorter ones; a method beats none.
  return (route.prefix ? 0 : 1L << 40) + (literals << 20) + (static_cast<long>(route.segments.size()) << 2) +
         (route.method.empty() ? 0 : 1);
}

void ServeMux::ServeHTTP(ResponseWriter& w, Request& r) const {
  const std::string cleaned = url::CleanRequestPath(r.path);
  if (cleaned != r.path) {
    std::string target = url::EscapePath(cleaned);
    if (!r.raw_query.empty()) target += "?" + r.raw_query;
    Redirect(w, r, target, 301);
    return;
  }
  bool trailing = false;
  const auto segs = splitPath(r.path, trailing);
  const Route* best = nullptr;
  long best_rank = -1;
  for (const Route& route : routes_) {
    const long rk = rank(route, segs, trailing, r.method);
    // The strict comparison lets the route registered first win a tie.
    if (rk > best_rank) {
      best_rank = rk;
      best = &route;
    }
  }
  if (best == nullptr) {
    NotFound(w);
    return;
  }
  r.path_values.clear();
  for (size_t i = 0; i < best->segments.size(); ++i) {
    if (best->segments[i].kind == Segment::Wildcard) {
      // The index is valid because rank rejects requests with fewer segments than the pattern. The
      // value is copied, as segs only views r.path, which the handler may change.
      r.path_values.emplace_back(best->segments[i].text, std::string(segs[i]));
    }
  }
  r.pattern = best->pattern;
  best->handler(w, r);
}

Handler ServeMux::AsHandler() const {
  return [this](ResponseWriter& w, Request& r) { ServeHTTP(w, r); };
}

}  // namespace davsite::platform::http
