/*
 * Covers choosing a language from a header, the middleware that strips a language prefix or
 * redirects to one, and the helpers that build links. run() sends one request through a new
 * service's middleware, and the inner handler copies what it observes into a Seen, so a test can
 * tell a request passed on from one answered with a redirect. The context kept there also feeds
 * the link helpers, which find the service and the current language through it.
 */
#include <gtest/gtest.h>

#include "components/translate/translate.h"
#include "internal/translate.h"
#include "platform/log.h"
#include "support/log_capture.h"
#include "support/response_recorder.h"

namespace davsite::translate {
namespace {

using platform::http::Request;
using platform::http::ResponseRecorder;
using platform::http::ResponseWriter;

// Header order decides and q values carry no weight: "de;q=0.1, en;q=0.9" gives "de". Spaces
// around an entry are dropped, but one before the semicolon spoils the match, so "en ;q=0.5" falls
// back to "de", as "EN" does because case counts.
TEST(Translate, DetectLanguageTakesFirstSupportedEntryInHeaderOrder) {
  const auto svc = New();
  const struct {
    const char* header;
    const char* want;
  } cases[] = {
      {"", "de"},
      {"en-US,en;q=0.9", "en"},
      {"fr-CH, fr;q=0.9, en;q=0.8, de;q=0.7", "en"},
      {"de;q=0.1, en;q=0.9", "de"},
      {"en-GB", "en"},
      {"EN", "de"},
      {"en ;q=0.5", "de"},
      {"*", "de"},
      {"  en  ", "en"},
      {"fr", "de"},
  };
  for (const auto& c : cases) EXPECT_EQ(detectLanguage(*svc, c.header), c.want) << c.header;
}

struct Seen {
  bool ran = false;
  std::string path, lang;
  platform::Context ctx;
};

// The inner handler writes no response, so what the recorder holds comes from the middleware. seen
// stays untouched when the request is not passed on, so a caller needs a new one per request. A
// null accept leaves the header out.
ResponseRecorder run(const char* method, const char* path, const char* query, const char* accept, Seen& seen) {
  auto handler = New()->Middleware([&seen](ResponseWriter&, Request& r) {
    seen = {true, r.path, Language(r.ctx), r.ctx};
  });
  Request r;
  r.method = method;
  r.path = path;
  r.raw_query = query;
  if (accept) r.header.Set("Accept-Language", accept);
  ResponseRecorder w;
  handler(w, r);
  return w;
}

TEST(Translate, MiddlewareStripsKnownPrefixes) {
  const struct {
    const char* path;
    const char* want;
    const char* lang;
  } cases[] = {
      {"/de/about", "/about", "de"},  {"/en", "/", "en"},           {"/en/", "/", "en"},
      {"/de/about/", "/about", "de"}, {"/de//a//b/", "/a/b", "de"},
  };
  for (const auto& c : cases) {
    Seen seen;
    run("GET", c.path, "", nullptr, seen);
    ASSERT_TRUE(seen.ran) << c.path;
    EXPECT_EQ(seen.path, c.want);
    EXPECT_EQ(seen.lang, c.lang);
  }
}

// An unsupported or upper-case prefix counts as an ordinary first segment: "/fr/about" goes to
// "/de/fr/about". The query is carried over as it came.
TEST(Translate, MiddlewareRedirectsPathsWithoutPrefix) {
  const struct {
    const char* method;
    const char* path;
    const char* query;
    const char* accept;
    const char* location;
    // True for GET only: HEAD gets the content type without the body, POST gets neither.
    bool body;
  } cases[] = {
      {"GET", "/", "", nullptr, "/de/", true},
      {"GET", "/about", "x=1&y=2", "en-US,en;q=0.9", "/en/about?x=1&y=2", true},
      {"GET", "/fr/about", "", nullptr, "/de/fr/about", true},
      {"GET", "/DE/about", "", nullptr, "/de/DE/about", true},
      {"HEAD", "/", "", nullptr, "/de/", false},
      {"POST", "/images/abc", "w=300", nullptr, "/de/images/abc?w=300", false},
      {"GET", "/über", "", nullptr, "/de/%C3%BCber", true},
      // The path arrives decoded; characters that end a path or start an escape are
      // escaped again rather than read as a query, a fragment or an escape.
      {"GET", "/a?b", "w=1", nullptr, "/de/a%3Fb?w=1", true},
      {"GET", "/..?", "", nullptr, "/de/..%3F", true},
      {"GET", "/50%", "", nullptr, "/de/50%25", true},
      {"GET", "/a#b c", "", nullptr, "/de/a%23b%20c", true},
  };
  for (const auto& c : cases) {
    Seen seen;
    auto w = run(c.method, c.path, c.query, c.accept, seen);
    EXPECT_FALSE(seen.ran);
    EXPECT_EQ(w.Code(), 302) << c.path;
    EXPECT_EQ(w.Sent().Get("Location"), c.location) << c.path;
    if (c.method == std::string("POST")) {
      EXPECT_FALSE(w.Sent().Has("Content-Type"));
    } else EXPECT_EQ(w.Sent().Get("Content-Type"), "text/html; charset=utf-8");
    EXPECT_EQ(w.body.empty(), !c.body) << c.path;
  }
}

TEST(Translate, PathForLangTable) {
  // A request under /de supplies a context with the service and the language "de", which Path()
  // puts in front in the last check.
  Seen seen;
  run("GET", "/de/x", "", nullptr, seen);
  const struct {
    const char* lang;
    std::vector<std::string> pp;
    const char* want;
  } cases[] = {
      {"en", {"de", "about"}, "en/about"},
      {"en", {"about"}, "en/about"},
      {"de", {""}, "de"},
      {"en", {"de", ""}, "en"},
      {"de", {"fr", "about"}, "de/fr/about"},
      {"", {"about"}, "about"},
      {"en", {"de", "a", "..", "b"}, "en/b"},
      // Names are written as path segments: a link to them asks for the same name again.
      {"de",
       {"B\xC3\xA4r Stra\xC3\x9F"
        "e 50% + mehr#1?"},
       "de/B%C3%A4r%20Stra%C3%9Fe%2050%25%20+%20mehr%231%3F"},
      {"en", {"de", "a/b", "c:d;e=f@g"}, "en/a/b/c:d;e=f@g"},
  };
  // A leading segment is replaced only if it is a supported language: for "en", "de" gives way,
  // while for "de" the segment "fr" is kept.
  for (const auto& c : cases) EXPECT_EQ(PathForLang(seen.ctx, c.lang, c.pp), c.want);
  EXPECT_EQ(Path(seen.ctx, {"about"}), "de/about");
}

TEST(Translate, AccessorsWithoutServiceLogAndDegrade) {
  testsupport::LogCapture logs;
  const auto ctx = platform::Context::Background();
  EXPECT_EQ(Language(ctx), "");
  EXPECT_TRUE(SupportedLanguages(ctx).empty());
  EXPECT_EQ(PathForLang(ctx, "en", {"de", "about"}), "de/about");
  const std::vector<std::string> lines = logs.Lines();
  // Asserted rather than expected, since the lines are indexed below.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_NE(lines[0].find("ERROR could not extract translation service from context for getting supported languages"),
            std::string::npos);
  EXPECT_NE(lines[1].find("INFO path for lang path=\"[de about]\""), std::string::npos);
  EXPECT_NE(lines[2].find("ERROR could not extract translation service from context for translating path ctx="),
            std::string::npos);
}

}  // namespace
}  // namespace davsite::translate
