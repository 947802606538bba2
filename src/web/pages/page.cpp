/*
 * Builds a component that owns the page and writes nothing until it is rendered. The title travels
 * to the cover tile as child content in the context, and the content follows below the tile.
 */
#include "web/pages/page.h"

#include <utility>

#include "web/pages/index.h"
#include "web/runtime/markup.h"

namespace davsite::pages {

runtime::ComponentPtr ContentPage(page::Page p) {
  return runtime::Func([p = std::move(p)](const platform::Context& ctx, runtime::Writer& w) -> platform::Status {
    if (auto err = ctx.Err()) return platform::Fail(err);
    return runtime::WithBuffer(w, [&](runtime::BufferedWriter& b) -> platform::Status {
      // Capturing p by reference works because the outer closure owns it and the title is rendered
      // while that closure runs.
      auto title = runtime::Func([&p](const platform::Context&, runtime::Writer& out) {
        return runtime::WithBuffer(out, [&](runtime::BufferedWriter& ob) -> platform::Status {
          runtime::MarkupWriter m(ob);
          m.Raw(
              "<h2 class=\"tile-title flex items-center justify-center h-full px-4 min-w-0 text-3xl font-bold "
              "text-shadow-lg\">");
          m.Text(p.Title);
          m.Raw("</h2>");
          return m.Done();
        });
      });
      runtime::MarkupWriter m(b);
      m.Render(CoverTile(p, 0), runtime::WithChildren(ctx, std::move(title)));
      m.Raw(
          "<div class=\"flex items-start justify-center pt-8 bg-black min-h-screen px-4 md:px-12\">"
          "<section class=\"min-w-0 max-w-6xl w-full prose prose-invert text-left md:text-justify\">");
      // Unescaped, since Text would turn the content's tags into visible characters.
      m.Raw(p.Content);
      m.Raw("</section></div>");
      return m.Done();
    });
  });
}

}  // namespace davsite::pages
