/*
 * Renders a content page: the cover image with the title over it, then the content in a section
 * below. The title is a component of its own, given to ImageTile as child content.
 */
#include "web/pages/page.h"

#include <utility>

#include "web/components/imagetile.h"
#include "web/runtime/markup.h"

namespace davsite::pages {

web::ComponentPtr ContentPage(page::Page p) {
  return web::Func([p = std::move(p)](const platform::Context& ctx, web::Writer& w) -> platform::error {
    if (auto err = ctx.Err()) return err;
    return web::WithBuffer(w, [&](web::BufferedWriter& b) -> platform::error {
      // Captures p by reference, so this component must not outlive the render; it is passed to
      // m.Render below while the outer component still holds p.
      auto title = web::Func([&p](const platform::Context&, web::Writer& out) {
        return web::WithBuffer(out, [&](web::BufferedWriter& ob) -> platform::error {
          web::MarkupWriter m(ob);
          m.Raw("<h2 class=\"flex items-center justify-center h-full text-3xl font-bold  text-shadow-lg\">");
          m.Text(p.Title);
          m.Raw("</h2>");
          return m.Err();
        });
      });
      web::MarkupWriter m(b);
      m.Render(components::ImageTile("/images/" + p.CoverImageUID), web::WithChildren(ctx, std::move(title)));
      m.Raw("<div class=\"flex items-start justify-center pt-8 bg-black min-h-screen px-12\">"
            "<section class=\"max-w-6xl w-full prose prose-invert text-justify\">");
      m.Raw(p.Content);
      m.Raw("</section></div>");
      return m.Err();
    });
  });
}

}  // namespace davsite::pages
