/*
 * Builds the standard short answers, errors and redirects, on top of a ResponseWriter, and holds
 * the status phrases and path value lookup they and their callers use. Both kinds of answer set
 * their headers first, then the status, then the body.
 */
#include <fmt/core.h>

#include "http/handler.h"
#include "platform/html.h"
#include "platform/url.h"

namespace davsite::platform::http {

std::string_view Request::PathValue(std::string_view name) const {
  for (const auto& [k, v] : path_values) {
    if (k == name) return v;
  }
  // A missing name gives an empty view. A found value is a view into the request and lasts only as
  // long as its path_values stay unchanged.
  return {};
}

std::string_view StatusText(int status) {
  switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 411: return "Length Required";
    case 413: return "Request Entity Too Large";
    case 414: return "Request URI Too Long";
    case 416: return "Requested Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    // An unlisted status gives an empty phrase, which callers must be ready to print.
    default: return "";
  }
}

void Error(ResponseWriter& w, std::string_view message, int status) {
  Header& h = w.Headers();
  // These headers may have been set for the answer the handler meant to give. Left in place, they
  // would describe the error text wrongly, for example with another body's length or encoding.
  h.Del("Cache-Control");
  h.Del("Content-Encoding");
  h.Del("Etag");
  h.Del("Last-Modified");
  h.Del("Content-Length");
  h.Set("Content-Type", "text/plain; charset=utf-8");
  h.Set("X-Content-Type-Options", "nosniff");
  w.WriteHeader(status);
  std::string body(message);
  body.push_back('\n');
  (void)w.Write(body);
}

void NotFound(ResponseWriter& w) { Error(w, "404 page not found", 404); }

void Redirect(ResponseWriter& w, const Request& r, std::string_view target, int status) {
  std::string location(target);
  const bool has_scheme =
      location.find("://") != std::string::npos && location.find("://") < location.find_first_of("/?");
  if (!has_scheme && !location.starts_with("//")) {
    if (location.empty() || location.front() != '/') {
      std::string old = r.path.empty() ? "/" : r.path;
      // A relative target replaces what follows the last slash of the request path: "c" requested
      // from "/a/b" becomes "/a/c".
      location = old.substr(0, old.rfind('/') + 1) + location;
    }
    std::string query;
    // The query is set aside so that cleaning cannot alter dots or slashes inside it.
    if (const auto q = location.find('?'); q != std::string::npos) {
      query = location.substr(q);
      location.resize(q);
    }
    // Cleaning can drop a final slash, so it is noted here and put back afterwards.
    const bool trailing = !location.empty() && location.back() == '/';
    location = url::Clean(location);
    if (trailing && location.back() != '/') location.push_back('/');
    location += query;
  }
  Header& h = w.Headers();
  // This must be read before the type is set below. A caller that already chose a type gets no
  // generated body.
  const bool had_type = h.Has("Content-Type");
  h.Set("Location", url::HexEscapeNonASCII(location));
  const bool get = r.method == "GET";
  if (!had_type && (get || r.method == "HEAD")) h.Set("Content-Type", "text/html; charset=utf-8");
  w.WriteHeader(status);
  if (!had_type && get) {
    (void)w.Write(fmt::format("<a href=\"{}\">{}</a>.\n\n", html::Escape(location), StatusText(status)));
  }
}

}  // namespace davsite::platform::http
