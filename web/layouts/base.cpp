#include "web/layouts/base.h"

#include <utility>
#include <vector>

#include "components/translate/translate.h"
#include "templer/templer.h"
#include "web/runtime/markup.h"

#ifndef DAVSITE_BRAND
#error "DAVSITE_BRAND must name the site"
#endif

namespace davsite::layouts {
namespace {

// The htmx "preload" extension from the CDN, with the SRI digest of that exact file.
constexpr std::string_view kPreloadSrc = "https://cdn.jsdelivr.net/npm/htmx-ext-preload@2.1.2/dist/preload.min.js";
constexpr std::string_view kPreloadIntegrity =
    "sha384-PRIcY6hH1Y5784C76/Y8SqLyTanY9rnI3B8F3+hKZFNED55hsEqMJyqWhp95lgfk";

// Splits s at every "/", keeping empty elements ("de/" gives {"de", ""}, "" gives {""}).
std::vector<std::string> splitPath(std::string_view s) {
  std::vector<std::string> parts;
  for (;;) {
    const std::size_t slash = s.find('/');
    parts.emplace_back(s.substr(0, slash));
    if (slash == std::string_view::npos) return parts;
    s.remove_prefix(slash + 1);
  }
}

}  // namespace

web::ComponentPtr Base(std::string title) {
  return web::Func([title = std::move(title)](const platform::Context& ctx, web::Writer& w) -> platform::error {
    if (auto err = ctx.Err()) return err;
    return web::WithBuffer(w, [&](web::BufferedWriter& b) -> platform::error {
      const web::Children children = web::TakeChildren(ctx);
      platform::error err;
      auto raw = [&](std::string_view s) { if (!err) err = b.Write(s); };
      auto text = [&](std::string_view s) { if (!err) err = web::WriteEscaped(b, s); };
      auto href = [&](const std::string& url) { text(web::SafeURL(url)); };

      raw("<!doctype html><html lang=\"");
      text(translate::Language(ctx));
      raw("\"><head><meta charset=\"UTF-8\">"
          "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1.0\"><title>");
      text(title);
      raw("</title><link rel=\"icon\" type=\"image/png\" href=\"/favicon.png\">"
          "<link fetchpriority=\"high\" href=\"/css/output.css\" rel=\"stylesheet\">"
          "<script fetchpriority=\"low\" src=\"/js/htmx.min.js\"></script><script src=\"");
      raw(kPreloadSrc);
      raw("\" integrity=\"");
      raw(kPreloadIntegrity);
      raw("\" crossorigin=\"anonymous\"></script></head>"
          "<body class=\"bg-black dark\" hx-boost=\"true\" hx-target=\"main\" hx-ext=\"preload\">"
          "<header class=\"fixed z-50 mix-blend-difference p-1 w-full flex justify-between items-start\">"
          "<a class=\"text-white text-2xl\" href=\"");
      href("/" + translate::Path(ctx, {""}));
      raw("\">");
      text(DAVSITE_BRAND);
      raw("</a><nav class=\"flex gap-2 p-2\">");
      const std::vector<std::string> path = splitPath(templer::Path(ctx));
      for (const std::string& lang : translate::SupportedLanguages(ctx)) {
        raw("<a href=\"");
        href("/" + translate::PathForLang(ctx, lang, path));
        raw("\" hreflang=\"");
        text(lang);
        raw("\" data-no-translate class=\"text-white hover:underline uppercase\">");
        text(lang);
        raw("</a>");
      }
      raw("</nav></header><main class=\"text-white\">");
      if (!err) err = web::RenderOptional(children.component, children.ctx, b);
      raw("</main></body></html>");
      return err;
    });
  });
}

}  // namespace davsite::layouts
