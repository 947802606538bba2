#include "web/layouts/render.h"

#include <string>

#include "internal/base.h"
#include "platform/log.h"
#include "platform/url.h"

namespace davsite::layouts {
namespace {

// One line per rendered page on standard output, queued whole so lines of concurrent
// requests do not interleave.
void writeLayoutLine(bool layout) { platform::log::Stdout(layout ? "layout:  true\n" : "layout:  false\n"); }

}  // namespace

void Render(const platform::Context& ctx, platform::http::ResponseWriter& w, const platform::http::Request& r,
            const runtime::ComponentPtr& component, const Options& options) {
  writeLayoutLine(platform::url::FirstValue(platform::url::ParseQuery(r.raw_query), "c") == nullptr);
  const std::string hx(r.header.Get("HX-Request"));
  platform::log::Debug("HX-Request", {{"value", hx}});

  if (options.status != 200) w.WriteHeader(options.status);
  runtime::ResponseSink sink(w);
  const platform::Context used = runtime::WithChildren(ctx, component);
  std::string title = DocumentTitle(options.title);
  const runtime::ComponentPtr frame = hx == "true" ? Fragment(std::move(title)) : Base(std::move(title));
  if (platform::error err = frame->Render(used, sink)) {
    platform::log::Error("error while rendering component", {{"err", err}, {"ctx", used.String()}});
  }
}

}  // namespace davsite::layouts
