#include "web/layouts/base.h"

#include <atomic>
#include <cstdlib>
#include <utility>
#include <vector>

#include "components/translate/translate.h"
#include "platform/strings.h"
#include "templer/templer.h"
#include "web/layouts/site_name.h"
#include "web/runtime/markup.h"

#ifndef DAVSITE_PUBLIC_ORIGIN
#define DAVSITE_PUBLIC_ORIGIN "https://example.org"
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

std::atomic<bool> livePreview{false};

// The Open Graph locale of a language code.
std::string_view ogLocale(std::string_view lang) {
  if (lang == "de") return "de_DE";
  if (lang == "en") return "en_US";
  return lang;
}

// The footer element; with oob, marked for htmx's out-of-band swap.
void writeFooter(runtime::MarkupWriter& m, const Meta& meta, bool oob) {
  m.Raw("<footer id=\"site-footer\" class=\"site-footer\"");
  if (oob) m.Raw(" hx-swap-oob=\"true\"");
  m.Raw(">");
  if (!meta.footer.empty()) {
    m.Raw("<div class=\"prose prose-invert\">");
    m.Raw(meta.footer);
    m.Raw("</div>");
  }
  m.Raw("</footer>");
}

// Writes a meta element with the attribute attr (name or property) and its content.
void writeMeta(runtime::MarkupWriter& m, std::string_view attr, std::string_view name, std::string_view content) {
  m.Raw("<meta ");
  m.Raw(attr);
  m.Raw("=\"");
  m.Text(name);
  m.Raw("\" content=\"");
  m.Text(content);
  m.Raw("\">");
}

// Writes the head's addresses and descriptions of a page that exists: canonical, one
// alternate per language and x-default, the meta description and the Open Graph values.
void writeIndexing(runtime::MarkupWriter& m, const platform::Context& ctx, const Meta& meta, std::string_view title) {
  const std::string& origin = PublicOrigin();
  const std::string current = translate::Language(ctx);
  const std::string requested = templer::Path(ctx);  // Split's views point into it
  const std::vector<std::string_view> parts = platform::Split(requested, '/');
  const std::vector<std::string> path(parts.begin(), parts.end());
  const std::string own = "/" + translate::PathForLang(ctx, current, path);
  // The address without its language segment: the one that picks the visitor's language.
  const std::size_t slash = own.find('/', 1);
  const std::string neutral = slash == std::string::npos ? "/" : own.substr(slash);
  const std::string canonical = origin + own;
  m.Raw("<link rel=\"canonical\" href=\"");
  m.Href(canonical);
  m.Raw("\">");
  for (const std::string& lang : translate::SupportedLanguages(ctx)) {
    m.Raw("<link rel=\"alternate\" hreflang=\"");
    m.Text(lang);
    m.Raw("\" href=\"");
    m.Href(origin + "/" + translate::PathForLang(ctx, lang, path));
    m.Raw("\">");
  }
  m.Raw("<link rel=\"alternate\" hreflang=\"x-default\" href=\"");
  m.Href(origin + neutral);
  m.Raw("\">");
  if (!meta.description.empty()) writeMeta(m, "name", "description", meta.description);
  writeMeta(m, "property", "og:type", meta.article ? "article" : "website");
  writeMeta(m, "property", "og:site_name", DocumentTitle(""));
  writeMeta(m, "property", "og:title", title);
  if (!meta.description.empty()) writeMeta(m, "property", "og:description", meta.description);
  writeMeta(m, "property", "og:url", canonical);
  writeMeta(m, "property", "og:locale", ogLocale(current));
  for (const std::string& lang : translate::SupportedLanguages(ctx)) {
    if (lang != current) writeMeta(m, "property", "og:locale:alternate", ogLocale(lang));
  }
  if (!meta.imageUID.empty()) {
    writeMeta(m, "property", "og:image", origin + "/" + translate::Path(ctx, {"images", meta.imageUID}) + "?w=1200");
  }
}

// Writes the brand link and the nav of language links; with oob, each marked for htmx's
// out-of-band swap.
void writeHeaderLinks(runtime::MarkupWriter& m, const platform::Context& ctx, bool oob) {
  const std::string_view swap = oob ? " hx-swap-oob=\"true\"" : "";
  m.Raw("<a class=\"text-white text-2xl\" href=\"");
  m.Href("/" + translate::Path(ctx, {""}));
  m.Raw("\" id=\"brand\"");
  m.Raw(swap);
  m.Raw(">");
  m.Text(SiteName());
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

// Writes the whole document: head, header, the child content in main, and the footer.
void writeDocument(runtime::MarkupWriter& m, const platform::Context& ctx, const std::string& title, const Meta& meta,
                   const runtime::Children& children) {
  m.Raw("<!doctype html><html lang=\"");
  m.Text(translate::Language(ctx));
  m.Raw(
      "\"><head><meta charset=\"UTF-8\">"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1.0\">"
      "<meta name=\"htmx-config\" content=\"");
  m.Text(kHtmxConfig);
  m.Raw("\"><title>");
  m.Text(title);
  m.Raw("</title>");
  if (meta.indexed) writeIndexing(m, ctx, meta, title);
  if (LivePreview()) writeMeta(m, "name", "live-preview", kLivePreviewPath);
  m.Raw(
      "<link rel=\"icon\" type=\"image/png\" href=\"/favicon.png\">"
      "<link fetchpriority=\"high\" href=\"/css/output.css\" rel=\"stylesheet\">"
      "<script fetchpriority=\"low\" src=\"/js/htmx.min.js\"></script><script src=\"");
  m.Text(kPreloadSrc);
  m.Raw("\" integrity=\"");
  m.Raw(kPreloadIntegrity);
  m.Raw(
      "\" crossorigin=\"anonymous\"></script><script src=\"/js/site.js\"></script></head>"
      "<body class=\"bg-black dark\" hx-boost=\"true\" hx-target=\"main\" hx-ext=\"preload\">"
      "<header class=\"site-header fixed z-50 px-2 pt-1 pb-8 w-full flex justify-between items-start\">");
  writeHeaderLinks(m, ctx, false);
  m.Raw("</header><main class=\"text-white\" tabindex=\"-1\">");
  m.Render(children.component, children.ctx);
  m.Raw("</main>");
  writeFooter(m, meta, false);
  m.Raw("</body></html>");
}

// Writes the answer to an htmx navigation: the title element, the header's links and the
// footer marked for out-of-band swaps, then the child content.
void writeFragment(runtime::MarkupWriter& m, const platform::Context& ctx, const std::string& title, const Meta& meta,
                   const runtime::Children& children) {
  m.Raw("<title>");
  m.Text(title);
  m.Raw("</title>");
  writeHeaderLinks(m, ctx, true);
  writeFooter(m, meta, true);
  m.Render(children.component, children.ctx);
}

// What a layout writes around (or beside) its child content.
using LayoutBody = void (*)(runtime::MarkupWriter&, const platform::Context&, const std::string& title, const Meta&,
                            const runtime::Children&);

// A layout component: it takes the context's child content and writes body through the
// shared buffer; a context that has already ended fails and writes nothing.
runtime::ComponentPtr layout(std::string title, Meta meta, LayoutBody body) {
  return runtime::Func([title = std::move(title), meta = std::move(meta), body](
                           const platform::Context& ctx, runtime::Writer& w) -> platform::Status {
    if (auto err = ctx.Err()) return platform::Fail(err);
    return runtime::WithBuffer(w, [&](runtime::BufferedWriter& b) -> platform::Status {
      const runtime::Children children = runtime::TakeChildren(ctx);
      runtime::MarkupWriter m(b);
      body(m, ctx, title, meta, children);
      return m.Done();
    });
  });
}

}  // namespace

const std::string& PublicOrigin() {
  static const std::string origin = [] {
    const char* env = std::getenv("PUBLIC_ORIGIN");
    std::string o = env != nullptr && *env != '\0' ? env : DAVSITE_PUBLIC_ORIGIN;
    while (!o.empty() && o.back() == '/') o.pop_back();
    return o;
  }();
  return origin;
}

void SetLivePreview(bool on) { livePreview.store(on, std::memory_order_relaxed); }
bool LivePreview() { return livePreview.load(std::memory_order_relaxed); }

std::string DocumentTitle(std::string_view pageTitle) {
  const std::size_t end = pageTitle.find_last_not_of(" \t\r");
  const std::string_view own = end == std::string_view::npos ? std::string_view{} : pageTitle.substr(0, end + 1);
  if (own.empty()) return SiteName();
  std::string title(own);
  title += kTitleSeparator;
  title += SiteName();
  return title;
}

runtime::ComponentPtr Base(std::string title, Meta meta) {
  return layout(std::move(title), std::move(meta), writeDocument);
}

runtime::ComponentPtr Fragment(std::string title, Meta meta) {
  return layout(std::move(title), std::move(meta), writeFragment);
}

}  // namespace davsite::layouts
