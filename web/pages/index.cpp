/*
 * Writes one image tile per page header, in the order given, each overlaid with a title that links
 * to its page. Home hands the link to ImageTile as child content, and the tiles share one outer
 * buffer. An empty list yields no markup.
 */
#include "web/pages/index.h"

#include <utility>

#include "components/translate/translate.h"
#include "web/components/imagetile.h"
#include "web/runtime/markup.h"

namespace davsite::pages {
namespace {

// The overlay of one tile: the title as a link to the page in the current language.
platform::Status renderTitleLink(const page::PageHeader& header, const platform::Context& ctx, runtime::Writer& w) {
  return runtime::WithBuffer(w, [&](runtime::BufferedWriter& b) -> platform::Status {
    runtime::MarkupWriter m(b);
    m.Raw("<a class=\"flex items-center justify-center h-full \" href=\"");
    m.Href("/" + translate::Path(ctx, {header.UID}));
    m.Raw("\" preload=\"mouseover\"><h2 class=\"text-3xl font-bold text-white hover:underline text-shadow-lg\">");
    m.Text(header.Title);
    m.Raw("</h2></a>");
    return m.Done();
  });
}

}  // namespace

runtime::ComponentPtr Home(std::vector<page::PageHeader> headers) {
  return runtime::Func(
      [headers = std::move(headers)](const platform::Context& ctx, runtime::Writer& w) -> platform::Status {
        if (auto err = ctx.Err()) return platform::Fail(err);
        return runtime::WithBuffer(w, [&](runtime::BufferedWriter& b) -> platform::Status {
          for (const page::PageHeader& header : headers) {
            // The link holds a reference into headers, which the outer component owns; that is
            // enough because the tile is rendered within this same iteration.
            auto link = runtime::Func([&header](const platform::Context& c, runtime::Writer& out) {
              return renderTitleLink(header, c, out);
            });
            auto tile = components::ImageTile("/images/" + header.CoverImageUID);
            // The first tile that fails ends the loop, and its error becomes the result of the
            // callback.
            if (auto done = tile->Render(runtime::WithChildren(ctx, std::move(link)), b); !done) return done;
          }
          return platform::Ok();
        });
      });
}

}  // namespace davsite::pages
