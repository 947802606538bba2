/*
 * Compares the HTML of the site's components, pages and layouts with expected markup, mostly as
 * whole strings, so a changed attribute order, class or space fails a test. The small builders at
 * the top assemble that markup, and render turns a component into a string under a given context.
 * The context carries the input that is not passed as an argument: the request path, from which
 * language and links follow, the child content, and cancellation. Later tests switch to searches
 * and regular expressions where just part of a document matters, and the last ones check that
 * errors come back to the caller. The PUBLIC_ORIGIN environment variable is state shared by the
 * whole process.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <map>
// g++ 12 reports a false -Wmaybe-uninitialized inside libstdc++'s regex compiler
// (a state's std::function member) when building with the sanitizers.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <regex>
#pragma GCC diagnostic pop
#include <string>
#include <vector>

#include "components/images/helpers.h"
#include "platform/html.h"
#include "view_support.h"
#include "web/components/imagetile.h"
#include "web/layouts/base.h"
#include "web/pages/error.h"
#include "web/pages/index.h"
#include "web/pages/page.h"
#include "web/runtime/component.h"

namespace davsite {
namespace {

using viewtest::LogCapture;
using viewtest::RequestContext;

// Escapes src and the source set but inserts overlay and sizes as they are, so overlay has to be
// finished HTML. The candidate list comes from the same images::SourceSet that belongs to the
// site's code; its actual entries are therefore checked separately, with literal text, in the
// ImageTile Markup test. The default sizes value is the one for a picture whose dimensions are
// unknown.
std::string tileMarkup(const std::string& src, const std::string& overlay, const std::string& sizes = "100vw",
                       bool lazy = false) {
  return "<div class=\"grid grid-cols-1 grid-rows-1\"><img src=\"" + platform::html::Escape(src) + "\" srcset=\"" +
         platform::html::Escape(images::SourceSet(src)) +
         "\" fetchpriority=\"high\" class=\"row-start-1 col-start-1 pointer-events-none w-full h-96 "
         "object-cover\" alt=\"\" sizes=\"" +
         sizes + (lazy ? "\" loading=\"lazy\">" : "\">") + "<div class=\"row-start-1 col-start-1 min-w-0\">" + overlay +
         "</div></div>";
}

// A tile without a picture: a plain box, no img element and so no request.
std::string blankTileMarkup(const std::string& overlay) {
  // The box and the overlay name the same grid row and column, as the picture and overlay do in
  // tileMarkup, so the overlay lies on top of the box instead of below it.
  return "<div class=\"grid grid-cols-1 grid-rows-1\"><div class=\"row-start-1 col-start-1 h-96 tile-blank\"></div>"
         "<div class=\"row-start-1 col-start-1 min-w-0\">" +
         overlay + "</div></div>";
}

// Neither argument is escaped here. Callers pass the text as it must appear in the document, for
// example "A &lt;b&gt;", which keeps the expected escaping visible in the test that is about it.
std::string homeLink(const std::string& href, const std::string& title) {
  return "<a class=\"flex items-center justify-center h-full px-4\" href=\"" + href +
         "\" preload=\"mouseover\"><h2 class=\"tile-title min-w-0 text-3xl font-bold text-white hover:underline "
         "text-shadow-lg\">" +
         title + "</h2></a>";
}

// The home page's own heading: the site's name, for assistive technology.
const std::string kHomeHeading = "<h1 class=\"sr-only\">" + platform::html::Escape(DAVSITE_BRAND) + "</h1>";

// A render error is reported as a non-fatal failure and whatever was written so far is still
// returned, so the caller's comparison then shows how far the output got.
std::string render(const runtime::ComponentPtr& c, const platform::Context& ctx) {
  runtime::StringWriter w;
  const platform::error err = platform::ErrorOf(c->Render(ctx, w));
  EXPECT_EQ(err, nullptr) << platform::Text(err);
  return w.out;
}

// Writes the string without escaping, so it can stand in for child markup. The string is moved
// into the closure, which keeps it alive for as long as the component and lets the component be
// rendered more than once.
runtime::ComponentPtr text(std::string s) {
  return runtime::Func([s = std::move(s)](const platform::Context&, runtime::Writer& w) { return w.Write(s); });
}

// Sets just the three fields that the home page tests vary; an empty cover makes the page's tile a
// blank one.
page::PageHeader header(std::string uid, std::string title, std::string cover) {
  page::PageHeader h;
  h.UID = std::move(uid);
  h.Title = std::move(title);
  h.CoverImageUID = std::move(cover);
  return h;
}

TEST(ImageTile, Markup) {
  LogCapture logs;
  const auto ctx = platform::Context::Background();
  EXPECT_EQ(render(components::ImageTile("/images/AB"), ctx), tileMarkup("/images/AB", ""));
  EXPECT_EQ(render(components::ImageTile("/images/AB"), runtime::WithChildren(ctx, text("<b>over</b>"))),
            tileMarkup("/images/AB", "<b>over</b>"));
  EXPECT_EQ(render(components::ImageTile(""), ctx), blankTileMarkup(""));
  // The third value asks for lazy loading. The width and height give the sizes text: 384 * 1280 /
  // 720 = 682.67, rounded up to 683.
  EXPECT_EQ(render(components::ImageTile("/images/AB", {1280, 720, true}), ctx),
            tileMarkup("/images/AB", "", "(max-width: 683px) 683px, 100vw", true));

  // An address with an ampersand shows that escaping happens exactly once and in each place the
  // address is used, not just in src.
  const std::string amp = render(components::ImageTile("/images/a&b"), ctx);
  EXPECT_TRUE(
      amp.starts_with("<div class=\"grid grid-cols-1 grid-rows-1\"><img src=\"/images/a&amp;b\" "
                      "srcset=\"/images/a&amp;b?w=100 100w, /images/a&amp;b?w=200 200w, "));
  EXPECT_NE(amp.find("/images/a&amp;b?w=2100 2100w\" fetchpriority"), std::string::npos);
  std::size_t escaped = 0;
  // The count would fall short if a candidate were left out or were escaped twice, since
  // "a&amp;amp;b" does not contain the text searched for.
  for (auto at = amp.find("a&amp;b"); at != std::string::npos; at = amp.find("a&amp;b", at + 1)) ++escaped;
  EXPECT_EQ(escaped, 21u);  // src plus 20 candidates
  EXPECT_EQ(amp.find("a&b"), std::string::npos);
}

// The inner tile is rendered as the overlay of the outer one and must come out with an empty
// overlay. If the outer tile rendered it with the context it received itself, the inner tile would
// find itself as its own child and nest without end.
TEST(ImageTile, ChildrenDoNotLeakIntoNestedTiles) {
  const auto ctx = platform::Context::Background();
  auto inner = components::ImageTile("/images/in");
  const std::string got = render(components::ImageTile("/images/out"), runtime::WithChildren(ctx, inner));
  EXPECT_EQ(got, tileMarkup("/images/out", tileMarkup("/images/in", "")));
}

// The same list is rendered under two paths, so the language prefix of the links can come from the
// request alone and not from the page data. The second path has no trailing slash, which must make
// no difference to the links. The page with an empty cover keeps its place in the order as a blank
// tile.
TEST(Home, TilesInListOrderWithLanguageLinks) {
  LogCapture logs;
  const std::vector<page::PageHeader> pages = {header("about", "About me", "QUJD"), header("work", "Work", "")};
  const struct {
    const char* path;
    // An owned string, because the rows are put together at run time from temporaries; a plain
    // pointer into one of them would dangle once the table is built.
    std::string want;
  } cases[] = {
      {"/de/", kHomeHeading + tileMarkup("/images/QUJD", homeLink("/de/about", "About me")) +
                   blankTileMarkup(homeLink("/de/work", "Work"))},
      {"/en", kHomeHeading + tileMarkup("/images/QUJD", homeLink("/en/about", "About me")) +
                  blankTileMarkup(homeLink("/en/work", "Work"))},
  };
  for (const auto& c : cases) EXPECT_EQ(render(pages::Home(pages), RequestContext(c.path)), c.want) << c.path;
}

// The order of the two encodings matters for the odd folder name. Percent-encoding turns a"b&c 50%
// into a%22b&c%2050%25 and leaves the ampersand alone; HTML escaping then makes it &amp;. In the
// lazy loading row the first two pictures load at once, the third page has no picture at all, and
// the fourth page's picture gets the loading attribute.
TEST(Home, EdgeCases) {
  LogCapture logs;
  const auto ctx = RequestContext("/de/");
  const struct {
    const char* what;
    std::vector<page::PageHeader> pages;
    std::string want;
  } cases[] = {
      {"empty list writes the heading alone", {}, kHomeHeading},
      {"title is escaped",
       {header("x", "A <b> & 'c'", "U")},
       kHomeHeading + tileMarkup("/images/U", homeLink("/de/x", "A &lt;b&gt; &amp; &#39;c&#39;"))},
      {"folder named like a language links to the language root",
       {header("en", "English", "U")},
       kHomeHeading + tileMarkup("/images/U", homeLink("/de", "English"))},
      {"the folder name is percent-encoded in the link, then escaped",
       {header("a\"b&c 50%", "T", "U")},
       kHomeHeading + tileMarkup("/images/U", homeLink("/de/a%22b&amp;c%2050%25", "T"))},
      {"tiles after the second load lazily",
       {header("a", "A", "U"), header("b", "B", "U"), header("c", "C", ""), header("d", "D", "U")},
       kHomeHeading + tileMarkup("/images/U", homeLink("/de/a", "A")) +
           tileMarkup("/images/U", homeLink("/de/b", "B")) + blankTileMarkup(homeLink("/de/c", "C")) +
           tileMarkup("/images/U", homeLink("/de/d", "D"), "100vw", true)},
  };
  for (const auto& c : cases) EXPECT_EQ(render(pages::Home(c.pages), ctx), c.want) << c.what;
  // The owner's introduction comes after the heading, before the tiles, as written.
  EXPECT_EQ(render(pages::Home({}, "<p>Hi & welcome</p>"), ctx),
            kHomeHeading +
                "<section class=\"home-intro prose prose-invert mx-auto px-4 md:px-12 pt-16 pb-8\"><p>Hi & "
                "welcome</p></section>");
}

// The sizes a tile gives: the width a picture is drawn at in a box 384 px high and as wide
// as the screen, which is the screen's width unless the picture drawn 384 px high is wider.
TEST(ImageTile, SizesFollowTheCropOfTheBox) {
  // The pixel width is 384 * width / height, rounded up: 800 by 1200 gives 256 and 4000 by 1000
  // gives 1536. Screens up to that width get the pixel value, because there the cropped picture is
  // wider than the screen; wider screens get 100vw. A height of zero can't be divided by, so those
  // rows fall back to 100vw alone.
  const struct {
    int width, height;
    const char* want;
  } cases[] = {
      {1280, 720, "(max-width: 683px) 683px, 100vw"},     // 16:9, 682.67 rounded up
      {1200, 800, "(max-width: 576px) 576px, 100vw"},     // 3:2
      {800, 1200, "(max-width: 256px) 256px, 100vw"},     // portrait: the width wins almost always
      {4000, 1000, "(max-width: 1536px) 1536px, 100vw"},  // a panorama stays cropped on desktops
      {0, 0, "100vw"},                                    // size unknown
      {100, 0, "100vw"},
  };
  for (const auto& c : cases) EXPECT_EQ(components::TileSizes(c.width, c.height), c.want) << c.width << "x" << c.height;
}

// The title and the content follow opposite rules: the title is plain text and is escaped, the
// content is finished HTML and is written as it is.
TEST(ContentPage, CoverTitleAndRawContent) {
  LogCapture logs;
  page::Page p;
  p.UID = "about";
  p.Title = "Tom & <Jerry>";
  p.CoverImageUID = "QUJD";
  // The content mixes an existing &amp;, a script element and bare "<", "&" and quote characters,
  // so escaping or rewriting it in any way would change the result.
  p.Content = "<h1>Tom &amp; Jerry</h1><script>raw()</script><p>a < b & 'c'</p>";
  // 1200 by 800 makes the header's sizes value 384 * 1200 / 800 = 576 pixels.
  p.CoverWidth = 1200;
  p.CoverHeight = 800;
  const std::string title =
      "<h2 class=\"tile-title flex items-center justify-center h-full px-4 min-w-0 text-3xl font-bold "
      "text-shadow-lg\">Tom &amp; &lt;Jerry&gt;</h2>";
  const std::string body =
      "<div class=\"flex items-start justify-center pt-8 bg-black min-h-screen px-4 md:px-12\">"
      "<section class=\"min-w-0 max-w-6xl w-full prose prose-invert text-left md:text-justify\">" +
      p.Content + "</section></div>";
  EXPECT_EQ(render(pages::ContentPage(p), RequestContext("/de/about")),
            tileMarkup("/images/QUJD", title, "(max-width: 576px) 576px, 100vw") + body);
  // Without a cover the header is a plain box.
  p.CoverImageUID.clear();
  // The cover's width and height are still set here; it is the empty cover UID alone that selects
  // the blank box, and the body below stays the same.
  EXPECT_EQ(render(pages::ContentPage(p), RequestContext("/de/about")), blankTileMarkup(title) + body);
}

// An ErrorPage comes in two parts: a title in plain text and a body component, which is rendered
// here without a layout. The language follows the first part of the path even though no page
// exists there, and the link leads to that language's root. The body for a failed load has neither
// a heading nor a link.
TEST(ErrorPages, MessageInTheRequestLanguage) {
  LogCapture logs;
  const std::string frame =
      "<div class=\"flex items-start justify-center pt-24 bg-black min-h-screen px-4 md:px-12\">"
      "<section class=\"max-w-6xl w-full prose prose-invert\">";
  const struct {
    const char* path;
    const char* notFoundTitle;
    std::string notFound;
    const char* failedTitle;
    std::string failed;
  } cases[] = {
      {"/de/missing", "Seite nicht gefunden",
       "<h1>Seite nicht gefunden</h1><p>Unter dieser Adresse gibt es keine Seite. <a href=\"/de\">Zur "
       "Startseite</a></p>",
       "Seite nicht verfügbar", "<p>Diese Seite konnte nicht geladen werden.</p>"},
      {"/en/missing", "Page not found",
       "<h1>Page not found</h1><p>There is no page at this address. <a href=\"/en\">Back to the home page</a></p>",
       "Page unavailable", "<p>This page could not be loaded.</p>"},
  };
  for (const auto& c : cases) {
    const auto ctx = RequestContext(c.path);
    // The context is needed twice: here to choose the title's language, and again for rendering
    // the body.
    const pages::ErrorPage missing = pages::NotFound(ctx);
    EXPECT_EQ(missing.title, c.notFoundTitle) << c.path;
    EXPECT_EQ(render(missing.body, ctx), frame + c.notFound + "</section></div>") << c.path;
    const pages::ErrorPage failed = pages::LoadFailed(ctx);
    EXPECT_EQ(failed.title, c.failedTitle) << c.path;
    EXPECT_EQ(render(failed.body, ctx), frame + c.failed + "</section></div>") << c.path;
  }
  // Without a language (no translation service) the German texts and the bare root link.
  EXPECT_NE(render(pages::NotFound(platform::Context::Background()).body, platform::Context::Background())
                .find("<a href=\"/\">Zur Startseite</a>"),
            std::string::npos);
}

// The link text is the language code in lower case; capitals are left to the uppercase class. The
// aria-current attribute comes after the class attribute, an order that the regular expressions in
// LanguageLinksKeepThePage rely on too.
std::string navLink(const std::string& href, const std::string& lang, bool current) {
  return "<a href=\"" + href + "\" hreflang=\"" + lang +
         "\" data-no-translate class=\"text-white hover:underline uppercase\"" +
         (current ? " aria-current=\"page\"" : "") + ">" + lang + "</a>";
}

// Checks the complete document and then the fragment for the same request, using the same nav
// string for both, so the two layouts can't drift apart in their language links.
TEST(Base, DocumentForEnAbout) {
  LogCapture logs;
  const auto ctx = RequestContext("/en/about");
  const std::map<std::string, std::string> links = {{"de", "/de/about"}, {"en", "/en/about"}};
  std::string nav;
  // The order of the links is taken from the translation service, so this test does not fix it. A
  // language missing from the map makes links.at throw, which fails the test.
  for (const std::string& lang : translate::SupportedLanguages(ctx)) nav += navLink(links.at(lang), lang, lang == "en");
  ASSERT_EQ(links.size(), 2u);

  const std::string brand = "<a class=\"text-white text-2xl\" href=\"/en\" id=\"brand\">" +
                            platform::html::Escape(DAVSITE_BRAND) +
                            "</a><nav class=\"flex gap-2 p-2\" id=\"languages\">";
  // The htmx configuration is JSON inside a double-quoted attribute, which is why its quotes
  // appear as &#34;; the browser turns them back before htmx reads the value. The brand and the
  // preload script's address are build-time macros and pass through the escaper here.
  const std::string want =
      "<!doctype html><html lang=\"en\"><head><meta charset=\"UTF-8\">"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1.0\">"
      "<meta name=\"htmx-config\" "
      "content=\"{&#34;responseHandling&#34;:[{&#34;code&#34;:&#34;204&#34;,&#34;swap&#34;:false},"
      "{&#34;code&#34;:&#34;[23]..&#34;,&#34;swap&#34;:true},{&#34;code&#34;:&#34;404&#34;,&#34;swap&#34;:true},"
      "{&#34;code&#34;:&#34;[45]..&#34;,&#34;swap&#34;:false,&#34;error&#34;:true}],&#34;refreshOnHistoryMiss&#34;:"
      "true}\">"
      "<title>hello &amp; &lt;bye&gt;</title>"
      "<link rel=\"icon\" type=\"image/png\" href=\"/favicon.png\">"
      "<link fetchpriority=\"high\" href=\"/css/output.css\" rel=\"stylesheet\">"
      "<script fetchpriority=\"low\" src=\"/js/htmx.min.js\"></script>"
      "<script src=\"" +
      platform::html::Escape(DAVSITE_PRELOAD_SRC) +
      "\" "
      "integrity=\"sha384-PRIcY6hH1Y5784C76/Y8SqLyTanY9rnI3B8F3+hKZFNED55hsEqMJyqWhp95lgfk\" "
      "crossorigin=\"anonymous\"></script><script src=\"/js/site.js\"></script></head>"
      "<body class=\"bg-black dark\" hx-boost=\"true\" hx-target=\"main\" hx-ext=\"preload\">"
      "<header class=\"site-header fixed z-50 px-2 pt-1 pb-8 w-full flex justify-between items-start\">" +
      brand + nav +
      "</nav></header><main class=\"text-white\" tabindex=\"-1\"><p>child</p></main>"
      "<footer id=\"site-footer\" class=\"site-footer\"></footer></body></html>";
  EXPECT_EQ(render(layouts::Base("hello & <bye>"), runtime::WithChildren(ctx, text("<p>child</p>"))), want);

  // The fragment: the title, the same links marked for the out-of-band swap, the child.
  const std::string oob = "<a class=\"text-white text-2xl\" href=\"/en\" id=\"brand\" hx-swap-oob=\"true\">" +
                          platform::html::Escape(DAVSITE_BRAND) +
                          "</a><nav class=\"flex gap-2 p-2\" id=\"languages\" hx-swap-oob=\"true\">";
  // In htmx, an element marked hx-swap-oob replaces the one with the same id elsewhere in the
  // page, while the rest of the response goes into the request's target, which is main here. The
  // ids of the brand link, the nav and the footer therefore have to be the same in both layouts,
  // or a boosted navigation would leave the old language links standing.
  EXPECT_EQ(render(layouts::Fragment("hello & <bye>"), runtime::WithChildren(ctx, text("<p>child</p>"))),
            "<title>hello &amp; &lt;bye&gt;</title>" + oob + nav +
                "</nav><footer id=\"site-footer\" class=\"site-footer\" hx-swap-oob=\"true\"></footer><p>child</p>");
  // One "path for lang" record for the brand link and one per language link.
  const auto before = logs.Containing("path for lang").size();
  // The earlier renders in this test have already logged such records, so only the difference
  // counts. One brand link and two language links make three.
  render(layouts::Base("t"), ctx);
  EXPECT_EQ(logs.Containing("path for lang").size() - before, 3u);
}

// A page that exists names its addresses in every language and describes itself for
// search engines and link previews, all under the public origin (PUBLIC_ORIGIN, read once:
// no other test renders an indexed page); other pages (errors) name none of it.
TEST(Base, HeadOfAPageNamesItsAddressesAndDescription) {
  LogCapture logs;
  // The variable has to be set before the first indexed render, since a later change has no
  // effect. The trailing slash is there on purpose: the addresses below are expected with a single
  // slash between origin and path.
  setenv("PUBLIC_ORIGIN", "https://jana.example.org/", 1);
  // The description and the footer differ in kind: the description is plain text that gets escaped
  // into attributes, the footer is HTML that is written as it is.
  layouts::Meta meta;
  meta.indexed = true;
  meta.article = true;
  meta.description = "Tram & \"Miradouro\"";
  meta.imageUID = "QUJD";
  meta.footer = "<p>Impressum</p>";
  // The canonical address drops the trailing slash of the request, so "/en/" becomes "/en". The
  // x-default address has no language prefix, and the image address has the prefix of the
  // request's language.
  const struct {
    const char* path;
    std::vector<std::string> want;  // in this order, in the head
  } cases[] = {
      {"/de/reisen",
       {"<link rel=\"canonical\" href=\"https://jana.example.org/de/reisen\">",
        "<link rel=\"alternate\" hreflang=\"de\" href=\"https://jana.example.org/de/reisen\">",
        "<link rel=\"alternate\" hreflang=\"en\" href=\"https://jana.example.org/en/reisen\">",
        "<link rel=\"alternate\" hreflang=\"x-default\" href=\"https://jana.example.org/reisen\">",
        "<meta name=\"description\" content=\"Tram &amp; &#34;Miradouro&#34;\">",
        "<meta property=\"og:type\" content=\"article\">", "<meta property=\"og:title\" content=\"Reisen\">",
        "<meta property=\"og:description\" content=\"Tram &amp; &#34;Miradouro&#34;\">",
        "<meta property=\"og:url\" content=\"https://jana.example.org/de/reisen\">",
        "<meta property=\"og:locale\" content=\"de_DE\">", "<meta property=\"og:locale:alternate\" content=\"en_US\">",
        "<meta property=\"og:image\" content=\"https://jana.example.org/de/images/QUJD?w=1200\">", "</head>",
        "<footer id=\"site-footer\" class=\"site-footer\"><div class=\"prose prose-invert\"><p>Impressum</p></div>"
        "</footer>"}},
      // The home page's language-neutral address is the root, which picks the language.
      {"/en/",
       {"<link rel=\"canonical\" href=\"https://jana.example.org/en\">",
        "<link rel=\"alternate\" hreflang=\"de\" href=\"https://jana.example.org/de\">",
        "<link rel=\"alternate\" hreflang=\"en\" href=\"https://jana.example.org/en\">",
        "<link rel=\"alternate\" hreflang=\"x-default\" href=\"https://jana.example.org/\">",
        "<meta property=\"og:locale\" content=\"en_US\">",
        "<meta property=\"og:locale:alternate\" content=\"de_DE\">"}},
  };
  for (const auto& c : cases) {
    const std::string doc = render(layouts::Base("Reisen", meta), RequestContext(c.path));
    // Each search starts where the previous match ended, so the pieces have to appear in the
    // listed order, though other markup may lie between them. With "</head>" as one of the pieces,
    // the tags listed before it must sit inside the head and the footer after it.
    std::size_t at = 0;
    for (const std::string& piece : c.want) {
      const std::size_t found = doc.find(piece, at);
      ASSERT_NE(found, std::string::npos) << c.path << ": " << piece << "\n" << doc;
      at = found + piece.size();
    }
  }
  // The fragment brings the footer along (the language may have changed), not the head.
  const std::string fragment = render(layouts::Fragment("Reisen", meta), RequestContext("/de/reisen"));
  // The footer carries the out-of-band mark here, which the full document leaves out.
  EXPECT_NE(fragment.find("<footer id=\"site-footer\" class=\"site-footer\" hx-swap-oob=\"true\"><div "
                          "class=\"prose prose-invert\"><p>Impressum</p></div></footer>"),
            std::string::npos);
  EXPECT_EQ(fragment.find("canonical"), std::string::npos);
  // Without indexed (an error page): no addresses, no description, no previews.
  meta.indexed = false;
  // The description, image and article values are still filled in, so this shows that the indexed
  // flag alone holds them back.
  const std::string error = render(layouts::Base("Seite nicht gefunden", meta), RequestContext("/de/x"));
  // The full hreflang="x-default" is searched for because plain hreflang also occurs in the
  // language links of the nav, which an error page keeps.
  for (const char* absent : {"canonical", "hreflang=\"x-default\"", "og:", "name=\"description\""}) {
    EXPECT_EQ(error.find(absent), std::string::npos) << absent;
  }
}

// Switching the language must lead to the same page, not to the other language's home page. A
// trailing slash is dropped from the links, and the path of "/en/a&b" is compared in its escaped
// form, because the expressions read the raw HTML and decode nothing.
TEST(Base, LanguageLinksKeepThePage) {
  LogCapture logs;
  const struct {
    const char* path;
    const char* brand;
    const char* en;
    const char* de;
  } cases[] = {
      {"/de/", "/de", "/en", "/de"},
      {"/de", "/de", "/en", "/de"},
      {"/de/about", "/de", "/en/about", "/de/about"},
      {"/en/about/", "/en", "/en/about", "/de/about"},
      {"/en/a&b", "/en", "/en/a&amp;b", "/de/a&amp;b"},
  };
  // The pattern ends right after the id, so it matches both the full document and the fragment,
  // where the hx-swap-oob attribute follows.
  const std::regex brand_re("<a class=\"text-white text-2xl\" href=\"([^\"]*)\" id=\"brand\"");
  // Starting with the a element and its href keeps the brand link out, which begins with its class
  // attribute.
  const std::regex link_re("<a href=\"([^\"]*)\" hreflang=\"([^\"]*)\" data-no-translate ");
  const std::regex current_re("hreflang=\"([^\"]*)\" data-no-translate class=\"[^\"]*\" aria-current=\"page\">");
  for (const auto& c : cases) {
    for (const bool fragment : {false, true}) {
      // The document needs a name of its own: the match results and iterators below point into
      // this string, so it has to outlive them.
      const std::string doc = render(fragment ? layouts::Fragment("t") : layouts::Base("t"), RequestContext(c.path));
      std::smatch m;
      ASSERT_TRUE(std::regex_search(doc, m, brand_re)) << c.path;
      EXPECT_EQ(m[1], c.brand) << c.path;
      std::map<std::string, std::string> links;
      for (auto it = std::sregex_iterator(doc.begin(), doc.end(), link_re); it != std::sregex_iterator(); ++it) {
        // The language is the key and the address the value, so the comparison below doesn't
        // depend on the order of the links.
        links[(*it)[2]] = (*it)[1];
      }
      EXPECT_EQ(links, (std::map<std::string, std::string>{{"en", c.en}, {"de", c.de}})) << c.path;
      // Exactly one link, the current language's, is marked.
      std::vector<std::string> marked;
      for (auto it = std::sregex_iterator(doc.begin(), doc.end(), current_re); it != std::sregex_iterator(); ++it) {
        marked.push_back((*it)[1]);
      }
      // The brand link is the language root, so cutting its leading slash gives the language code:
      // "/de" becomes "de".
      EXPECT_EQ(marked, std::vector<std::string>{std::string(c.brand).substr(1)}) << c.path;
    }
  }
}

// A context without the service still gives a complete document: the language attribute is empty
// and the nav element stays, just without links. Keeping the element matters because the
// fragment's out-of-band swap needs something with that id to replace. With no child in the
// context, main is empty as well.
TEST(Base, WithoutTranslationServiceTheNavIsEmpty) {
  LogCapture logs;
  const std::string doc = render(layouts::Base("t"), platform::Context::Background());
  EXPECT_NE(doc.find("<html lang=\"\">"), std::string::npos);
  EXPECT_NE(doc.find("<nav class=\"flex gap-2 p-2\" id=\"languages\"></nav>"), std::string::npos);
  EXPECT_TRUE(
      doc.ends_with("<main class=\"text-white\" tabindex=\"-1\"></main>"
                    "<footer id=\"site-footer\" class=\"site-footer\"></footer></body></html>"));
  // The missing service does not fail the render, so this log record is the sign that something
  // was wrong.
  EXPECT_FALSE(logs.Containing("could not extract translation service").empty());
}

TEST(Templates, CancelledOrExpiredContextWritesNothing) {
  LogCapture logs;
  // The context is cancelled before the table below is built, so NotFound and LoadFailed also have
  // to be able to create their components under a cancelled context; the error appears at Render.
  const auto ctx = RequestContext("/de/about").WithCancel();
  ctx.Cancel();
  page::Page p;
  p.Title = "T";
  const struct {
    const char* what;
    runtime::ComponentPtr c;
  } cases[] = {
      {"base", layouts::Base("hello")},
      {"fragment", layouts::Fragment("hello")},
      {"not found", pages::NotFound(ctx).body},
      {"load failed", pages::LoadFailed(ctx).body},
      {"tile", components::ImageTile("/images/AB")},
      {"home", pages::Home({header("a", "A", "U")})},
      {"empty home", pages::Home({})},
      {"content page", pages::ContentPage(p)},
  };
  // A request past the deadline the server gives it ends the same way.
  const auto expired =
      RequestContext("/de/about").WithDeadline(std::chrono::steady_clock::now() - std::chrono::seconds(1));
  // Each ended context is paired with its own error, so a caller can tell a cancelled request from
  // one that ran out of time. The same component objects are rendered under both, which requires
  // that rendering leaves no state behind in them.
  for (const auto& [done, want] :
       {std::pair{ctx, platform::ErrCanceled}, std::pair{expired, platform::ErrDeadlineExceeded}}) {
    for (const auto& c : cases) {
      viewtest::RecordingWriter w;
      EXPECT_EQ(platform::ErrorOf(c.c->Render(runtime::WithChildren(done, text("x")), w)), want) << c.what;
      // The list of sizes is checked rather than the output, since an empty write would leave the
      // output unchanged but still touch the response.
      EXPECT_TRUE(w.sizes.empty()) << c.what;
    }
  }
}

// Covers a long and a short output. Two hundred tiles come to far more than 4096 bytes, so the
// writer is reached while tiles are still being rendered; one tile stays below that size, so its
// error must come back even if the markup is held until the end. In both cases the caller gets the
// writer's own error.
TEST(Templates, WriteErrorStopsRendering) {
  LogCapture logs;
  viewtest::RecordingWriter w;
  w.fail = platform::New("gone");
  std::vector<page::PageHeader> many(200, header("a", "A", "U"));  // more than one buffer
  EXPECT_EQ(platform::ErrorOf(pages::Home(many)->Render(RequestContext("/de/"), w)), w.fail);
  EXPECT_EQ(platform::ErrorOf(components::ImageTile("/images/AB")->Render(platform::Context::Background(), w)), w.fail);
}

}  // namespace
}  // namespace davsite
