#include "web/components/imagetile.h"

#include <utility>

#include "components/images/helpers.h"
#include "platform/html.h"
#include "web/runtime/markup.h"

namespace davsite::components {
namespace {

// The tile's height in CSS pixels (h-96).
constexpr long kTileHeight = 384;

}  // namespace

std::string TileSizes(int width, int height) {
  if (width <= 0 || height <= 0) return "100vw";
  // object-cover scales the picture to the larger of the two ratios: up to a viewport as
  // wide as the picture drawn 384 px high, that width wins.
  const long drawn = (kTileHeight * width + height - 1) / height;
  const std::string px = std::to_string(drawn) + "px";
  return "(max-width: " + px + ") " + px + ", 100vw";
}

runtime::ComponentPtr ImageTile(std::string src, Tile tile) {
  return runtime::Func([src = std::move(src), tile](const platform::Context& ctx,
                                                    runtime::Writer& w) -> platform::Status {
    if (auto err = ctx.Err()) return platform::Fail(err);
    return runtime::WithBuffer(w, [&](runtime::BufferedWriter& b) -> platform::Status {
      const runtime::Children children = runtime::TakeChildren(ctx);
      runtime::MarkupWriter m(b);
      m.Raw("<div class=\"grid grid-cols-1 grid-rows-1\">");
      if (src.empty()) {
        m.Raw("<div class=\"row-start-1 col-start-1 h-96 tile-blank\"></div>");
      } else {
        // Escaping leaves the source set's own parts ("?w=100 100w, ") as they are, so the
        // set built from the escaped URL is the escaped set, at the cost of one escaping.
        const std::string escaped = platform::html::Escape(src);
        m.Raw("<img src=\"");
        m.Raw(escaped);
        m.Raw("\" srcset=\"");
        m.Raw(images::SourceSet(escaped));
        m.Raw(
            "\" fetchpriority=\"high\" class=\"row-start-1 col-start-1 pointer-events-none w-full h-96 object-cover\" "
            "alt=\"\" sizes=\"");
        m.Raw(TileSizes(tile.width, tile.height));
        m.Raw(tile.lazy ? "\" loading=\"lazy\">" : "\">");
      }
      m.Raw("<div class=\"row-start-1 col-start-1 min-w-0\">");
      m.Render(children.component, children.ctx);
      m.Raw("</div></div>");
      return m.Done();
    });
  });
}

}  // namespace davsite::components
