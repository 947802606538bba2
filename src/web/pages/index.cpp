#include "web/pages/index.h"

#include <utility>

#include "components/translate/translate.h"
#include "web/components/imagetile.h"
#include "web/runtime/markup.h"

namespace davsite::pages {
namespace {

// The overlay of one tile: the title as a link to the page in the current language.
platform::error renderTitleLink(const page::PageHeader& header, const platform::Context& ctx, runtime::Writer& w) {
  return runtime::WithBuffer(w, [&](runtime::BufferedWriter& b) -> platform::error {
    runtime::MarkupWriter m(b);
    m.Raw("<a class=\"flex items-center justify-center h-full \" href=\"");
    m.Href("/" + translate::Path(ctx, {header.UID}));
    m.Raw("\" preload=\"mouseover\"><h2 class=\"text-3xl font-bold text-white hover:underline text-shadow-lg\">");
    m.Text(header.Title);
    m.Raw("</h2></a>");
    return m.Err();
  });
}

}  // namespace

runtime::ComponentPtr Home(std::vector<page::PageHeader> headers) {
  return runtime::Func(
      [headers = std::move(headers)](const platform::Context& ctx, runtime::Writer& w) -> platform::error {
        if (auto err = ctx.Err()) return err;
        return runtime::WithBuffer(w, [&](runtime::BufferedWriter& b) -> platform::error {
          for (const page::PageHeader& header : headers) {
            auto link = runtime::Func([&header](const platform::Context& c, runtime::Writer& out) {
              return renderTitleLink(header, c, out);
            });
            auto tile = components::ImageTile("/images/" + header.CoverImageUID);
            if (auto err = tile->Render(runtime::WithChildren(ctx, std::move(link)), b)) return err;
          }
          return platform::error{};
        });
      });
}

}  // namespace davsite::pages
