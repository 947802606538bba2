#include "web/layouts/render.h"

#include <string>

#include "platform/line_writer.h"
#include "platform/log.h"
#include "platform/url.h"
#include "web/layouts/base.h"

namespace davsite::layouts {
namespace {

// The title of every full page.
constexpr std::string_view kTitle = "hello";

// One line per rendered page on standard output, queued whole so lines of concurrent
// requests do not interleave.
void writeLayoutLine(bool layout) {
  platform::StdoutLines().Write(layout ? "layout:  true\n" : "layout:  false\n");
}

}  // namespace

void Render(const platform::Context& ctx, platform::http::ResponseWriter& w, const platform::http::Request& r,
            const web::ComponentPtr& component) {
  writeLayoutLine(platform::url::FirstValue(platform::url::ParseQuery(r.raw_query), "c") == nullptr);
  const std::string hx(r.header.Get("HX-Request"));
  platform::log::Debug("HX-Request", {{"value", hx}});

  web::ResponseSink sink(w);
  platform::Context used = ctx;
  platform::error err;
  if (hx == "true") {
    err = component->Render(used, sink);
  } else {
    used = web::WithChildren(ctx, component);
    // The layout is immutable; one instance serves every request.
    static const web::ComponentPtr layout = Base(std::string(kTitle));
    err = layout->Render(used, sink);
  }
  if (err) platform::log::Error("error while rendering component", {{"err", err}, {"ctx", used.String()}});
}

}  // namespace davsite::layouts
