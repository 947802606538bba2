/*
 * Builds a component that shows an image and lays the context's child content over it. Both sit in
 * row 1, column 1 of the same grid, so they overlap instead of stacking, and the image takes no
 * pointer events.
 */
#include "web/components/imagetile.h"

#include <utility>

#include "components/images/helpers.h"
#include "web/runtime/markup.h"

namespace davsite::components {

web::ComponentPtr ImageTile(std::string src) {
  return web::Func([src = std::move(src)](const platform::Context& ctx, web::Writer& w) -> platform::error {
    if (auto err = ctx.Err()) return err;
    return web::WithBuffer(w, [&](web::BufferedWriter& b) -> platform::error {
      const web::Children children = web::TakeChildren(ctx);
      platform::error err;
      // Once err is set, later raw and text calls do nothing, so the first failure is the one
      // returned.
      auto raw = [&](std::string_view s) { if (!err) err = b.Write(s); };
      auto text = [&](std::string_view s) { if (!err) err = web::WriteEscaped(b, s); };
      raw("<div class=\"grid grid-cols-1 grid-rows-1\"><img src=\"");
      text(src);
      raw("\" srcset=\"");
      text(images::SourceSet(src));
      raw("\" fetchpriority=\"high\" class=\"row-start-1 col-start-1 pointer-events-none w-full h-96 object-cover\">"
          "<div class=\"row-start-1 col-start-1\">");
      if (!err) err = web::RenderOptional(children.component, children.ctx, b);
      raw("</div></div>");
      return err;
    });
  });
}

}  // namespace davsite::components
