/*
 * These tests send requests through a mux whose handlers note their own name and the captured path
 * value, and then compare that note with the expected route. The first covers the choice between
 * overlapping patterns, the second the redirect of paths that are not in clean form, which must
 * happen before a handler runs.
 */
#include <gtest/gtest.h>

#include "http/mux.h"
#include "support/response_recorder.h"

namespace davsite::platform::http {
namespace {

struct Routed {
  std::string route;
  std::string uid;
};

// A mux with the shape of the site's two routers, each handler naming itself.
ServeMux siteMux(Routed& hit) {
  ServeMux mux;
  // The handlers write into hit by reference, so it must outlive the mux; the name is copied
  // because the parameter ends with this call.
  auto name = [&hit](std::string n) {
    return [&hit, n](ResponseWriter& w, Request& r) {
      hit = {n, std::string(r.PathValue("uid"))};
      (void)w.Write(n);
    };
  };
  mux.Handle("/css/output.css", name("static"));
  // "{$}" matches only the root itself, whereas the plain "/" below takes whatever no other
  // pattern does.
  mux.Handle("GET /{$}", name("home"));
  mux.Handle("GET /{uid}", name("page"));
  mux.Handle("GET /images/{uid}", name("image"));
  mux.Handle("/", name("fallback"));
  return mux;
}

TEST(ServeMux, MatchesTheMostSpecificPattern) {
  const struct {
    const char* method;
    const char* path;
    const char* route;
    const char* uid;
  } cases[] = {
      {"GET", "/", "home", ""},
      {"HEAD", "/", "home", ""},
      {"POST", "/", "fallback", ""},
      {"GET", "/about", "page", "about"},
      {"HEAD", "/about", "page", "about"},
      {"POST", "/about", "fallback", ""},
      {"GET", "/about/", "fallback", ""},
      {"GET", "/about/extra", "fallback", ""},
      {"GET", "/images/abc", "image", "abc"},
      {"GET", "/images/", "fallback", ""},
      {"GET", "/images", "page", "images"},
      {"GET", "/css/output.css", "static", ""},
      {"DELETE", "/css/output.css", "static", ""},
      {"GET", "/favicon.png", "page", "favicon.png"},
      {"GET", "/sea view", "page", "sea view"},
  };
  // GET patterns also serve HEAD, but a POST to the same path goes to the fallback. "{uid}" takes
  // exactly one non-empty segment, so "/about/" does not match it.
  for (const auto& c : cases) {
    Routed hit;
    ServeMux mux = siteMux(hit);
    Request r;
    r.method = c.method;
    r.path = c.path;
    ResponseRecorder w;
    mux.ServeHTTP(w, r);
    EXPECT_EQ(hit.route, c.route) << c.method << " " << c.path;
    EXPECT_EQ(hit.uid, c.uid) << c.method << " " << c.path;
  }
}

TEST(ServeMux, RedirectsUncleanPathsKeepingSlashAndQuery) {
  const struct {
    const char* method;
    const char* path;
    const char* query;
    const char* location;
    bool body;
  } cases[] = {
      {"GET", "/de//about", "", "/de/about", true},
      {"GET", "/de/./about/", "x=1", "/de/about/?x=1", true},
      {"HEAD", "/a/../b", "", "/b", false},
      {"POST", "//", "", "/", false},
      {"GET", "/../\r\nSet-Cookie: x", "", "/%0D%0ASet-Cookie:%20x", true},
  };
  // In the last case the cleaned path still holds a line break; it must be percent-encoded, or it
  // would begin a new header line in the answer.
  for (const auto& c : cases) {
    Routed hit;
    ServeMux mux = siteMux(hit);
    Request r;
    r.method = c.method;
    r.path = c.path;
    r.raw_query = c.query;
    ResponseRecorder w;
    mux.ServeHTTP(w, r);
    EXPECT_EQ(w.Code(), 301) << c.path;
    EXPECT_EQ(w.Sent().Get("Location"), c.location) << c.path;
    // An empty route shows that the redirect was sent without running a handler.
    EXPECT_EQ(hit.route, "") << c.path;
    EXPECT_FALSE(w.Sent().Has("Cache-Control"));
    if (c.body) {
      EXPECT_EQ(w.body, std::string("<a href=\"") + c.location + "\">Moved Permanently</a>.\n\n");
    } else {
      EXPECT_EQ(w.body, "");
    }
  }
}

}  // namespace
}  // namespace davsite::platform::http
