#include "web/components/imagetile.h"

#include <utility>

#include "components/images/helpers.h"
#include "platform/html.h"
#include "web/runtime/markup.h"

namespace davsite::components {

runtime::ComponentPtr ImageTile(std::string src) {
  return runtime::Func([src = std::move(src)](const platform::Context& ctx, runtime::Writer& w) -> platform::error {
    if (auto err = ctx.Err()) return err;
    return runtime::WithBuffer(w, [&](runtime::BufferedWriter& b) -> platform::error {
      const runtime::Children children = runtime::TakeChildren(ctx);
      runtime::MarkupWriter m(b);
      // Escaping leaves the source set's own parts ("?w=100 100w, ") as they are, so the
      // set built from the escaped URL is the escaped set, at the cost of one escaping.
      const std::string escaped = platform::html::Escape(src);
      m.Raw("<div class=\"grid grid-cols-1 grid-rows-1\"><img src=\"");
      m.Raw(escaped);
      m.Raw("\" srcset=\"");
      m.Raw(images::SourceSet(escaped));
      m.Raw(
          "\" fetchpriority=\"high\" class=\"row-start-1 col-start-1 pointer-events-none w-full h-96 object-cover\" "
          "alt=\"\">"
          "<div class=\"row-start-1 col-start-1\">");
      m.Render(children.component, children.ctx);
      m.Raw("</div></div>");
      return m.Err();
    });
  });
}

}  // namespace davsite::components
