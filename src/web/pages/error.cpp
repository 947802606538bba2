/*
 * Builds each error page as a title plus a component that writes its markup later, at render time.
 * The language of the texts is picked when the page is built, from the context given then, while
 * the home link follows the context of the render. Both pages share one frame, which fails on an
 * ended context before writing and otherwise sends its markup through a buffer.
 */
#include "web/pages/error.h"

#include "components/translate/translate.h"
#include "web/runtime/markup.h"

namespace davsite::pages {
namespace {

struct Texts {
  std::string_view notFound;  // heading and title of a missing page
  std::string_view notFoundLine;
  std::string_view home;  // text of the link to the home page
  std::string_view failedTitle;
  std::string_view failed;  // the line of a page that failed to load
};

constexpr Texts kGerman{"Seite nicht gefunden", "Unter dieser Adresse gibt es keine Seite.", "Zur Startseite",
                        "Seite nicht verfügbar", "Diese Seite konnte nicht geladen werden."};
constexpr Texts kEnglish{"Page not found", "There is no page at this address.", "Back to the home page",
                         "Page unavailable", "This page could not be loaded."};

// The reference is to a constant of static storage, which is why the page bodies can capture it
// and still be rendered after the function that built them has returned.
const Texts& textsFor(const platform::Context& ctx) { return translate::Language(ctx) == "en" ? kEnglish : kGerman; }

// Returns a component that writes the frame of an error page around what body writes.
template <typename Body>
runtime::ComponentPtr framed(Body body) {
  // Body is held by value because the component outlives this call.
  return runtime::Func([body](const platform::Context& ctx, runtime::Writer& w) -> platform::Status {
    if (auto err = ctx.Err()) return platform::Fail(err);
    return runtime::WithBuffer(w, [&](runtime::BufferedWriter& b) -> platform::Status {
      runtime::MarkupWriter m(b);
      m.Raw(
          "<div class=\"flex items-start justify-center pt-24 bg-black min-h-screen px-4 md:px-12\">"
          "<section class=\"max-w-6xl w-full prose prose-invert\">");
      body(m, ctx);
      m.Raw("</section></div>");
      return m.Done();
    });
  });
}

}  // namespace

ErrorPage NotFound(const platform::Context& ctx) {
  const Texts& t = textsFor(ctx);
  return {std::string(t.notFound), framed([&t](runtime::MarkupWriter& m, const platform::Context& c) {
            m.Raw("<h1>");
            m.Text(t.notFound);
            m.Raw("</h1><p>");
            m.Text(t.notFoundLine);
            m.Raw(" <a href=\"");
            // The path comes without a leading slash; without the one added here the browser would
            // resolve the link against the current address.
            m.Href("/" + translate::Path(c, {""}));
            m.Raw("\">");
            m.Text(t.home);
            m.Raw("</a></p>");
          })};
}

ErrorPage LoadFailed(const platform::Context& ctx) {
  const Texts& t = textsFor(ctx);
  return {std::string(t.failedTitle), framed([&t](runtime::MarkupWriter& m, const platform::Context&) {
            m.Raw("<p>");
            m.Text(t.failed);
            m.Raw("</p>");
          })};
}

}  // namespace davsite::pages
