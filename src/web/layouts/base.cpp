#include "internal/base.h"

#include <utility>
#include <vector>

#include "components/translate/translate.h"
#include "platform/strings.h"
#include "templer/templer.h"
#include "web/runtime/markup.h"

#ifndef DAVSITE_BRAND
#error "DAVSITE_BRAND must name the site"
#endif
#ifndef DAVSITE_PRELOAD_SRC
#define DAVSITE_PRELOAD_SRC "/js/preload.min.js"
#endif

namespace davsite::layouts {
namespace {

// The htmx "preload" extension 2.1.2 and the SRI digest of that exact file, which is the
// one in the static tree; a build may point the address elsewhere (a CDN serving it).
constexpr std::string_view kPreloadSrc = DAVSITE_PRELOAD_SRC;
constexpr std::string_view kPreloadIntegrity =
    "sha384-PRIcY6hH1Y5784C76/Y8SqLyTanY9rnI3B8F3+hKZFNED55hsEqMJyqWhp95lgfk";

// htmx's response handling with 404 added to the answers it swaps in, so that a link to a
// missing page shows the not-found message; a page missing from htmx's history cache is
// loaded in full rather than asked for as a fragment.
constexpr std::string_view kHtmxConfig =
    R"({"responseHandling":[{"code":"204","swap":false},{"code":"[23]..","swap":true},)"
    R"({"code":"404","swap":true},{"code":"[45]..","swap":false,"error":true}],"refreshOnHistoryMiss":true})";

constexpr std::string_view kTitleSeparator = " \u00b7 ";

// Writes the brand link and the nav of language links; with oob, each marked for htmx's
// out-of-band swap.
void writeHeaderLinks(runtime::MarkupWriter& m, const platform::Context& ctx, bool oob) {
  const std::string_view swap = oob ? " hx-swap-oob=\"true\"" : "";
  m.Raw("<a class=\"text-white text-2xl\" href=\"");
  m.Href("/" + translate::Path(ctx, {""}));
  m.Raw("\" id=\"brand\"");
  m.Raw(swap);
  m.Raw(">");
  m.Text(DAVSITE_BRAND);
  m.Raw("</a><nav class=\"flex gap-2 p-2\" id=\"languages\"");
  m.Raw(swap);
  m.Raw(">");
  const std::string current = translate::Language(ctx);
  const std::string requested = templer::Path(ctx);
  const std::vector<std::string_view> parts = platform::Split(requested, '/');
  const std::vector<std::string> path(parts.begin(), parts.end());
  for (const std::string& lang : translate::SupportedLanguages(ctx)) {
    m.Raw("<a href=\"");
    m.Href("/" + translate::PathForLang(ctx, lang, path));
    m.Raw("\" hreflang=\"");
    m.Text(lang);
    m.Raw("\" data-no-translate class=\"text-white hover:underline uppercase\"");
    if (lang == current) m.Raw(" aria-current=\"page\"");
    m.Raw(">");
    m.Text(lang);
    m.Raw("</a>");
  }
  m.Raw("</nav>");
}

}  // namespace

std::string DocumentTitle(std::string_view pageTitle) {
  const std::size_t end = pageTitle.find_last_not_of(" \t\r");
  const std::string_view own = end == std::string_view::npos ? std::string_view{} : pageTitle.substr(0, end + 1);
  if (own.empty()) return DAVSITE_BRAND;
  std::string title(own);
  title += kTitleSeparator;
  title += DAVSITE_BRAND;
  return title;
}

runtime::ComponentPtr Base(std::string title) {
  return runtime::Func([title = std::move(title)](const platform::Context& ctx, runtime::Writer& w) -> platform::error {
    if (auto err = ctx.Err()) return err;
    return runtime::WithBuffer(w, [&](runtime::BufferedWriter& b) -> platform::error {
      const runtime::Children children = runtime::TakeChildren(ctx);
      runtime::MarkupWriter m(b);

      m.Raw("<!doctype html><html lang=\"");
      m.Text(translate::Language(ctx));
      m.Raw(
          "\"><head><meta charset=\"UTF-8\">"
          "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1.0\">"
          "<meta name=\"htmx-config\" content=\"");
      m.Text(kHtmxConfig);
      m.Raw("\"><title>");
      m.Text(title);
      m.Raw(
          "</title><link rel=\"icon\" type=\"image/png\" href=\"/favicon.png\">"
          "<link fetchpriority=\"high\" href=\"/css/output.css\" rel=\"stylesheet\">"
          "<script fetchpriority=\"low\" src=\"/js/htmx.min.js\"></script><script src=\"");
      m.Text(kPreloadSrc);
      m.Raw("\" integrity=\"");
      m.Raw(kPreloadIntegrity);
      m.Raw(
          "\" crossorigin=\"anonymous\"></script><script src=\"/js/site.js\"></script></head>"
          "<body class=\"bg-black dark\" hx-boost=\"true\" hx-target=\"main\" hx-ext=\"preload\">"
          "<header class=\"fixed z-50 mix-blend-difference p-1 w-full flex justify-between items-start\">");
      writeHeaderLinks(m, ctx, false);
      m.Raw("</header><main class=\"text-white\">");
      m.Render(children.component, children.ctx);
      m.Raw("</main></body></html>");
      return m.Err();
    });
  });
}

runtime::ComponentPtr Fragment(std::string title) {
  return runtime::Func([title = std::move(title)](const platform::Context& ctx, runtime::Writer& w) -> platform::error {
    if (auto err = ctx.Err()) return err;
    return runtime::WithBuffer(w, [&](runtime::BufferedWriter& b) -> platform::error {
      const runtime::Children children = runtime::TakeChildren(ctx);
      runtime::MarkupWriter m(b);
      m.Raw("<title>");
      m.Text(title);
      m.Raw("</title>");
      writeHeaderLinks(m, ctx, true);
      m.Render(children.component, children.ctx);
      return m.Err();
    });
  });
}

}  // namespace davsite::layouts
