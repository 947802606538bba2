/*
 * Writes the home page: a heading for screen readers, an optional intro, then one image tile per
 * header in the order given. Each tile receives its title link as the child content of a context
 * derived for it and lays that link over the cover. The first tile that fails ends the loop, and
 * its error becomes the result of the render.
 */
#include "web/pages/index.h"

#include <utility>

#include "components/translate/translate.h"
#include "web/components/imagetile.h"
#include "web/layouts/base.h"
#include "web/runtime/markup.h"

namespace davsite::pages {
namespace {

// Tiles after these load when they come near the screen.
constexpr std::size_t kEagerTiles = 2;

// The overlay of one tile: the title as a link to the page in the current language.
platform::Status renderTitleLink(const page::PageHeader& header, const platform::Context& ctx, runtime::Writer& w) {
  return runtime::WithBuffer(w, [&](runtime::BufferedWriter& b) -> platform::Status {
    runtime::MarkupWriter m(b);
    m.Raw("<a class=\"flex items-center justify-center h-full px-4\" href=\"");
    m.Href("/" + translate::Path(ctx, {header.UID}));
    m.Raw(
        "\" preload=\"mouseover\"><h2 class=\"tile-title min-w-0 text-3xl font-bold text-white hover:underline "
        "text-shadow-lg\">");
    m.Text(header.Title);
    m.Raw("</h2></a>");
    return m.Done();
  });
}

}  // namespace

runtime::ComponentPtr CoverTile(const page::PageHeader& header, std::size_t index) {
  // An empty UID has to stay an empty src: "/images/" alone would count as an image, and the tile
  // would write an img element instead of its blank box.
  const std::string src = header.CoverImageUID.empty() ? std::string{} : "/images/" + header.CoverImageUID;
  // Indexes 0 and 1 load at once; from index 2 on the tile is lazy.
  return components::ImageTile(src, {header.CoverWidth, header.CoverHeight, index >= kEagerTiles});
}

runtime::ComponentPtr Home(std::vector<page::PageHeader> headers, std::string intro) {
  return runtime::Func([headers = std::move(headers), intro = std::move(intro)](
                           const platform::Context& ctx, runtime::Writer& w) -> platform::Status {
    if (auto err = ctx.Err()) return platform::Fail(err);
    return runtime::WithBuffer(w, [&](runtime::BufferedWriter& b) -> platform::Status {
      runtime::MarkupWriter m(b);
      // The site's name: the document title of a page without a title of its own.
      m.Raw("<h1 class=\"sr-only\">");
      m.Text(layouts::DocumentTitle(""));
      m.Raw("</h1>");
      if (!intro.empty()) {
        m.Raw("<section class=\"home-intro prose prose-invert mx-auto px-4 md:px-12 pt-16 pb-8\">");
        m.Raw(intro);
        m.Raw("</section>");
      }
      // An error from the heading or intro ends the render here, before any tile writes to b.
      if (!m.Done()) return m.Done();
      for (std::size_t i = 0; i < headers.size(); ++i) {
        const page::PageHeader& header = headers[i];
        // Capturing header by reference is enough, as the link is rendered within this iteration
        // and headers belongs to the component.
        auto link = runtime::Func(
            [&header](const platform::Context& c, runtime::Writer& out) { return renderTitleLink(header, c, out); });
        auto tile = CoverTile(header, i);
        if (auto done = tile->Render(runtime::WithChildren(ctx, std::move(link)), b); !done) return done;
      }
      return platform::Ok();
    });
  });
}

}  // namespace davsite::pages
