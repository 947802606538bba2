/*
 * Checks how a page component reaches the client: as a bare fragment for htmx or wrapped in the
 * full document, with its title, status, headers, log records and stdout line. A request built
 * from plain parts is served into a fake response, and the tables of cases then compare what that
 * response and the captured logs hold. Expected fragment bodies are put together from a separately
 * rendered head, so the head's literal form is pinned once, in the first test. Stdout capture and
 * the live preview switch outlive a single call, so each is ended or reset within the case that
 * began it.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/line_writer.h"
#include "view_support.h"
#include "web/components/imagetile.h"
#include "web/layouts/base.h"
#include "web/layouts/render.h"
#include "web/runtime/component.h"

namespace davsite::layouts {
namespace {

using viewtest::FakeResponse;
using viewtest::LogCapture;
using viewtest::RequestParts;
using viewtest::Serve;

// The component owns its string, so it can be rendered after the caller's argument is gone. It
// returns the status of the write itself, which is how a broken connection gets back to Render.
runtime::ComponentPtr text(std::string s) {
  return runtime::Func([s = std::move(s)](const platform::Context&, runtime::Writer& w) { return w.Write(s); });
}

// Serves parts through Render with component; returns the answer and what went to stdout.
FakeResponse renderRequest(const RequestParts& parts, const runtime::ComponentPtr& component,
                           std::string* out = nullptr) {
  ::testing::internal::CaptureStdout();
  FakeResponse w = Serve(
      parts, [&](platform::http::ResponseWriter& rw, platform::http::Request& r) { Render(r.ctx, rw, r, component); });
  // The layout line may still sit in the line writer's buffer. Without the flush it would be
  // missing from this capture and could turn up in a later one.
  platform::StdoutLines().Flush();
  // Runs even when the caller passes no out, because googletest allows only one stdout capture at
  // a time and this call ends it.
  const std::string captured = ::testing::internal::GetCapturedStdout();
  if (out) *out = captured;
  return w;
}

// The fragment's head for the brand's own title: the title, then the header's links for
// htmx's out-of-band swap.
std::string fragmentHead(const std::string& path) {
  LogCapture quiet;
  runtime::StringWriter w;
  // The head comes from Fragment itself, so comparing a body with it proves that Render puts head
  // and component together, not that the head is right.
  EXPECT_EQ(platform::ErrorOf(Fragment(DAVSITE_BRAND)->Render(viewtest::RequestContext(path), w)), nullptr);
  return w.out;
}

TEST(Render, HtmxRequestGetsTheFragment) {
  const std::string fragment = "<p>page</p>";
  const std::string head = fragmentHead("/de/about");
  // Pins the literal start of the head, since the cases below compare only against the rendered
  // one. The path /de/about must give a brand link to /de.
  ASSERT_TRUE(head.starts_with("<title>" DAVSITE_BRAND "</title><a class=\"text-white text-2xl\" href=\"/de\" "
                               "id=\"brand\" hx-swap-oob=\"true\">"))
      << head;
  // Only the exact value "true" selects the fragment: "TRUE" gets the whole document. The header's
  // name matches in either case, and of two values the first decides.
  const struct {
    const char* what;
    std::vector<std::pair<std::string, std::string>> headers;
    bool alone;
    const char* logged;
  } cases[] = {
      {"true", {{"HX-Request", "true"}}, true, "DEBUG HX-Request value=true"},
      {"lower-case header name", {{"hx-request", "true"}}, true, "DEBUG HX-Request value=true"},
      {"false", {{"HX-Request", "false"}}, false, "DEBUG HX-Request value=false"},
      {"TRUE", {{"HX-Request", "TRUE"}}, false, "DEBUG HX-Request value=TRUE"},
      {"absent", {}, false, "DEBUG HX-Request value=\"\""},
      {"first value counts", {{"HX-Request", "true"}, {"HX-Request", "false"}}, true, "value=true"},
  };
  for (const auto& c : cases) {
    LogCapture logs;
    const FakeResponse w = renderRequest({"/de/about", "", c.headers}, text(fragment));
    EXPECT_EQ(w.status, 200) << c.what;
    EXPECT_TRUE(w.header.Fields().empty()) << c.what;
    if (c.alone) {
      EXPECT_EQ(w.body, head + fragment) << c.what;
    } else {
      // For the document only the start, the title and the end are compared, so the rest of the
      // layout can change without touching this test. The language comes from the path: /de/about
      // gives lang="de".
      EXPECT_TRUE(w.body.starts_with("<!doctype html><html lang=\"de\">")) << c.what;
      EXPECT_NE(w.body.find("<title>" DAVSITE_BRAND "</title>"), std::string::npos) << c.what;
      EXPECT_TRUE(w.body.ends_with("<main class=\"text-white\" tabindex=\"-1\">" + fragment +
                                   "</main><footer id=\"site-footer\" class=\"site-footer\"></footer></body></html>"))
          << c.what;
    }
    EXPECT_EQ(logs.Containing(c.logged).size(), 1u) << c.what;
    EXPECT_TRUE(logs.Containing("error while rendering").empty()) << c.what;
  }
}

// The line says false as soon as a parameter named c is present, whatever its value: "c" and "c="
// count, "cc=1" does not, and "%63=1" does because the name is percent-decoded first.
TEST(Render, QueryParameterCOnlyChangesTheStdoutLine) {
  LogCapture logs;
  const struct {
    const char* query;
    const char* line;
  } cases[] = {
      {"", "layout:  true\n"},       {"x=1", "layout:  true\n"}, {"cc=1", "layout:  true\n"},
      {"c", "layout:  false\n"},     {"c=", "layout:  false\n"}, {"a=1&c=2", "layout:  false\n"},
      {"%63=1", "layout:  false\n"},
  };
  std::string plain_out;
  const std::string plain = renderRequest({"/de/about", "", {}}, text("<p>x</p>"), &plain_out).body;
  for (const auto& c : cases) {
    std::string out;
    const FakeResponse w = renderRequest({"/de/about", c.query, {}}, text("<p>x</p>"), &out);
    EXPECT_EQ(out, c.line) << c.query;
    EXPECT_EQ(w.body, plain) << c.query;
  }
}

TEST(Render, FailuresKeepWhatWasSentAndAreLogged) {
  LogCapture quiet;
  // Sends some bytes before failing, so the test can tell that output already sent is kept. If the
  // write itself fails, that error is returned instead.
  auto failing = runtime::Func([](const platform::Context&, runtime::Writer& w) -> platform::Status {
    if (auto written = w.Write("<p>partial"); !written) return written;
    return platform::Fail(platform::New("component broke"));
  });
  const std::string big(10000, 'x');
  // The full document around "<p>partial", cut off where the failing component stops.
  std::string cut = renderRequest({"/en/about", "", {}}, text("<p>partial")).body;
  // A successful render of the same text, cut just before the closing main tag, is exactly what a
  // component failing at that point leaves behind.
  cut.resize(cut.find("</main>"));
  const RequestParts page{"/en/about", "", {}};
  const RequestParts htmx{"/en/about", "", {{"HX-Request", "true"}}};

  const struct {
    const char* what;
    RequestParts parts;
    runtime::ComponentPtr component;
    // Number of body bytes the fake response takes before writes fail; npos means no limit. With
    // 5000, the head and 10000 x's are cut to their first 5000 bytes.
    std::size_t limit;
    bool cancel;
    std::string want_body;
    const char* want_err;
  } cases[] = {
      {"component fails inside the document", page, failing, std::string::npos, false, cut, "err=\"component broke\""},
      {"component fails alone", htmx, failing, std::string::npos, false, fragmentHead("/en/about") + "<p>partial",
       "err=\"component broke\""},
      {"client goes away", htmx, text(big), 5000, false, (fragmentHead("/en/about") + big).substr(0, 5000),
       "err=\"write: broken pipe\""},
      {"cancelled context, document", page, text("x"), std::string::npos, true, "", "err=\"context canceled\""},
      {"cancelled context, alone", htmx, components::ImageTile("/images/AB"), std::string::npos, true, "",
       "err=\"context canceled\""},
  };
  for (const auto& c : cases) {
    LogCapture logs;
    ::testing::internal::CaptureStdout();
    const FakeResponse w = Serve(
        c.parts,
        [&](platform::http::ResponseWriter& rw, platform::http::Request& r) {
          platform::Context ctx = r.ctx;
          // Cancelled before Render starts, so not even the head or the doctype may be written.
          if (c.cancel) {
            ctx = ctx.WithCancel();
            ctx.Cancel();
          }
          Render(ctx, rw, r, c.component);
        },
        c.limit);
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(w.body, c.want_body) << c.what;
    // Status 0 means that no response was begun. Once bytes are out the status stays 200, even
    // though the component failed afterwards.
    EXPECT_EQ(w.status, c.want_body.empty() ? 0 : 200) << c.what;
    const auto records = logs.Containing("ERROR error while rendering component");
    // Must be an ASSERT, because records[0] is read next. One failure gives exactly one record.
    ASSERT_EQ(records.size(), 1u) << c.what;
    EXPECT_NE(records[0].find(c.want_err), std::string::npos) << records[0];
    EXPECT_NE(records[0].find(" ctx=Context::Background()"), std::string::npos) << records[0];
  }
}

// A page title is escaped and followed by a middle dot and the brand; an empty one leaves the
// brand alone. The status given in the options is sent for fragments and documents alike.
TEST(Render, TitleAndStatusOfThePage) {
  LogCapture logs;
  const std::string brand = DAVSITE_BRAND;
  const struct {
    const char* what;
    const char* title;  // with status, the Options given (kept apart: g++ 12 at -O3 warns of
    int status;         // uninitialised strings in an array of nested string aggregates)
    bool htmx;
    int want_status;
    std::string want_title;
  } cases[] = {
      {"home page: the brand alone", "", 200, false, 200, brand},
      {"content page", "Reisen: Lissabon", 200, false, 200, "Reisen: Lissabon \u00b7 " + brand},
      {"the fragment carries the same title", "Reisen: Lissabon", 200, true, 200, "Reisen: Lissabon \u00b7 " + brand},
      {"title is text", "a < b & \"c\"", 200, false, 200, "a &lt; b &amp; &#34;c&#34; \u00b7 " + brand},
      {"a not-found page sets its status", "Page not found", 404, false, 404, "Page not found \u00b7 " + brand},
      {"also for htmx", "Page not found", 404, true, 404, "Page not found \u00b7 " + brand},
      {"a failed page", "x", 500, false, 500, "x \u00b7 " + brand},
  };
  for (const auto& c : cases) {
    std::vector<std::pair<std::string, std::string>> headers;
    if (c.htmx) headers.emplace_back("HX-Request", "true");
    ::testing::internal::CaptureStdout();
    const FakeResponse w =
        Serve({"/de/about", "", headers}, [&](platform::http::ResponseWriter& rw, platform::http::Request& r) {
          Render(r.ctx, rw, r, text("<p>x</p>"), Options{c.title, c.status, {}});
        });
    platform::StdoutLines().Flush();
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(w.status, c.want_status) << c.what;
    const std::string title = "<title>" + c.want_title + "</title>";
    EXPECT_NE(w.body.find(title), std::string::npos) << c.what << ": " << w.body.substr(0, 400);
    // Holds in both directions: a fragment opens with its title, while a document has the doctype
    // and more before it.
    EXPECT_EQ(w.body.starts_with(title), c.htmx) << c.what;
    EXPECT_TRUE(w.body.ends_with(
        c.htmx ? std::string("<p>x</p>")
               : "<p>x</p>" +
                     std::string("</main><footer id=\"site-footer\" class=\"site-footer\"></footer></body></html>")))
        << c.what;
  }
}

// A page that exists is indexed (canonical address, alternates, previews); the same page
// answered with another status is not. With the live preview on, every HTML answer is
// revalidated by the owner's browser.
TEST(Render, IndexingByStatusAndRevalidationInLivePreview) {
  const struct {
    const char* what;
    int status;
    bool live;
    bool indexed;
    const char* cacheControl;  // nullptr: none set here
  } cases[] = {
      {"a page", 200, false, true, nullptr},
      {"a missing page", 404, false, false, nullptr},
      {"a failed page", 500, false, false, nullptr},
      {"a page in live preview", 200, true, true, "no-cache"},
      {"a missing page in live preview", 404, true, false, "no-cache"},
  };
  for (const auto& c : cases) {
    LogCapture logs;
    // The switch is a setting outside the request, so it is set before rendering and turned off
    // again before the checks, to keep it from reaching the next case or test.
    SetLivePreview(c.live);
    Options options{"T", c.status, {}};
    // Set for every case, so where the canonical link is absent the status alone has suppressed
    // it.
    options.meta.indexed = true;
    ::testing::internal::CaptureStdout();
    const FakeResponse w =
        Serve({"/de/about", "", {}}, [&](platform::http::ResponseWriter& rw, platform::http::Request& r) {
          Render(r.ctx, rw, r, text("<p>x</p>"), options);
        });
    platform::StdoutLines().Flush();
    ::testing::internal::GetCapturedStdout();
    SetLivePreview(false);
    EXPECT_EQ(w.body.find("rel=\"canonical\"") != std::string::npos, c.indexed) << c.what;
    EXPECT_EQ(w.body.find("name=\"live-preview\" content=\"/_live\"") != std::string::npos, c.live) << c.what;
    const std::string_view cache = w.header.Get("Cache-Control");
    // A header that is not set reads as empty, so nullptr is turned into "" before comparing.
    EXPECT_EQ(cache, c.cacheControl ? c.cacheControl : "") << c.what;
  }
}

// Spaces, tabs and carriage returns are cut from the end only: "Notizen \t\r " becomes "Notizen",
// while leading and inner ones stay. A title with nothing left gives the brand without the
// separator.
TEST(DocumentTitle, TrimsTheEndOfThePageTitleOnly) {
  const std::string brand = DAVSITE_BRAND;
  const struct {
    const char* page;
    std::string want;
  } cases[] = {
      {"", brand},
      {"   ", brand},
      {" \r", brand},
      {"Notizen", "Notizen \u00b7 " + brand},
      {"Notizen\r", "Notizen \u00b7 " + brand},
      {"Notizen  \r", "Notizen \u00b7 " + brand},
      {"Notizen \t\r ", "Notizen \u00b7 " + brand},
      {"  Two  words ", "  Two  words \u00b7 " + brand},
      {"a\rb", "a\rb \u00b7 " + brand},
  };
  // The brackets make trailing blanks visible in a failure message.
  for (const auto& c : cases) EXPECT_EQ(DocumentTitle(c.page), c.want) << "[" << c.page << "]";
}

}  // namespace
}  // namespace davsite::layouts
