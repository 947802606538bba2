#include "web/pages/page.h"

#include <utility>

#include "web/components/imagetile.h"
#include "web/runtime/markup.h"

namespace davsite::pages {

web::ComponentPtr ContentPage(page::Page p) {
  return web::Func([p = std::move(p)](const platform::Context& ctx, web::Writer& w) -> platform::error {
    if (auto err = ctx.Err()) return err;
    return web::WithBuffer(w, [&](web::BufferedWriter& b) -> platform::error {
      auto title = web::Func([&p](const platform::Context&, web::Writer& out) {
        return web::WithBuffer(out, [&](web::BufferedWriter& ob) -> platform::error {
          platform::error err = ob.Write(
              "<h2 class=\"flex items-center justify-center h-full text-3xl font-bold  text-shadow-lg\">");
          if (!err) err = web::WriteEscaped(ob, p.Title);
          if (!err) err = ob.Write("</h2>");
          return err;
        });
      });
      auto tile = components::ImageTile("/images/" + p.CoverImageUID);
      platform::error err = tile->Render(web::WithChildren(ctx, std::move(title)), b);
      auto raw = [&](std::string_view s) { if (!err) err = b.Write(s); };
      raw("<div class=\"flex items-start justify-center pt-8 bg-black min-h-screen px-12\">"
          "<section class=\"max-w-6xl w-full prose prose-invert text-justify\">");
      raw(p.Content);
      raw("</section></div>");
      return err;
    });
  });
}

}  // namespace davsite::pages
