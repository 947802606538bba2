/*
 * Produces the full HTML document: head, header links and a main element around the page. The page
 * arrives as child content of the context and is rendered at its place inside main, between writes
 * to the same buffer. Language, links and page are read from the context on each render, while the
 * title is fixed when the component is built, so one instance can serve many requests.
 */
#include "web/layouts/base.h"

#include <utility>
#include <vector>

#include "components/translate/translate.h"
#include "platform/strings.h"
#include "templer/templer.h"
#include "web/runtime/markup.h"

#ifndef DAVSITE_BRAND
#error "DAVSITE_BRAND must name the site"
#endif

namespace davsite::layouts {
namespace {

// The htmx "preload" extension from the CDN, with the SRI digest of that exact file.
constexpr std::string_view kPreloadSrc = "https://cdn.jsdelivr.net/npm/htmx-ext-preload@2.1.2/dist/preload.min.js";
// A browser refuses to run the script when this digest does not match the file it fetched, so the
// address and the digest must change together.
constexpr std::string_view kPreloadIntegrity =
    "sha384-PRIcY6hH1Y5784C76/Y8SqLyTanY9rnI3B8F3+hKZFNED55hsEqMJyqWhp95lgfk";

}  // namespace

web::ComponentPtr Base(std::string title) {
  return web::Func([title = std::move(title)](const platform::Context& ctx, web::Writer& w) -> platform::error {
    if (auto err = ctx.Err()) return err;
    return web::WithBuffer(w, [&](web::BufferedWriter& b) -> platform::error {
      const web::Children children = web::TakeChildren(ctx);
      web::MarkupWriter m(b);

      m.Raw("<!doctype html><html lang=\"");
      m.Text(translate::Language(ctx));
      m.Raw("\"><head><meta charset=\"UTF-8\">"
            "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1.0\"><title>");
      m.Text(title);
      m.Raw("</title><link rel=\"icon\" type=\"image/png\" href=\"/favicon.png\">"
            "<link fetchpriority=\"high\" href=\"/css/output.css\" rel=\"stylesheet\">"
            "<script fetchpriority=\"low\" src=\"/js/htmx.min.js\"></script><script src=\"");
      m.Raw(kPreloadSrc);
      m.Raw("\" integrity=\"");
      m.Raw(kPreloadIntegrity);
      // The integrity check on a script from another origin needs a CORS request, which
      // crossorigin asks for. The hx attributes sit on body so that the links below inherit them.
      m.Raw("\" crossorigin=\"anonymous\"></script></head>"
            "<body class=\"bg-black dark\" hx-boost=\"true\" hx-target=\"main\" hx-ext=\"preload\">"
            "<header class=\"fixed z-50 mix-blend-difference p-1 w-full flex justify-between items-start\">"
            "<a class=\"text-white text-2xl\" href=\"");
      m.Href("/" + translate::Path(ctx, {""}));
      m.Raw("\">");
      m.Text(DAVSITE_BRAND);
      m.Raw("</a><nav class=\"flex gap-2 p-2\">");
      // The split parts are views into this string, so it must be a named local that outlives
      // them; path then copies them into owned strings.
      const std::string requested = templer::Path(ctx);
      const std::vector<std::string_view> parts = platform::Split(requested, '/');
      const std::vector<std::string> path(parts.begin(), parts.end());
      for (const std::string& lang : translate::SupportedLanguages(ctx)) {
        m.Raw("<a href=\"");
        m.Href("/" + translate::PathForLang(ctx, lang, path));
        m.Raw("\" hreflang=\"");
        m.Text(lang);
        m.Raw("\" data-no-translate class=\"text-white hover:underline uppercase\">");
        m.Text(lang);
        m.Raw("</a>");
      }
      m.Raw("</nav></header><main class=\"text-white\">");
      m.Render(children.component, children.ctx);
      m.Raw("</main></body></html>");
      return m.Err();
    });
  });
}

}  // namespace davsite::layouts
