#include "web/layouts/render.h"

#include <string>

#include "platform/log.h"
#include "platform/url.h"
#include "web/layouts/base.h"

namespace davsite::layouts {
namespace {

// One line per rendered page on standard output at the debug level, queued whole so lines
// of concurrent requests do not interleave.
void writeLayoutLine(bool layout) {
  platform::log::Stdout(layout ? "layout:  true\n" : "layout:  false\n", platform::log::Level::Debug);
}

}  // namespace

void Render(const platform::Context& ctx, platform::http::ResponseWriter& w, const platform::http::Request& r,
            const runtime::ComponentPtr& component, const Options& options) {
  // Tested first: below the debug level the query is not even parsed.
  if (platform::log::Enabled(platform::log::Level::Debug)) {
    writeLayoutLine(platform::url::FirstValue(platform::url::ParseQuery(r.raw_query), "c") == nullptr);
  }
  const std::string_view hx = r.header.Get("HX-Request");
  if (platform::log::Enabled(platform::log::Level::Debug)) platform::log::Debug("HX-Request", {{"value", hx}});

  if (LivePreview()) w.Headers().Set("Cache-Control", "no-cache");
  if (options.status != 200) w.WriteHeader(options.status);
  runtime::ResponseSink sink(w);
  const platform::Context used = runtime::WithChildren(ctx, component);
  std::string title = DocumentTitle(options.title);
  Meta meta = options.meta;
  meta.indexed = meta.indexed && options.status == 200;
  const runtime::ComponentPtr frame =
      hx == "true" ? Fragment(std::move(title), std::move(meta)) : Base(std::move(title), std::move(meta));
  if (platform::Status done = frame->Render(used, sink); !done) {
    platform::log::Error("error while rendering component", {{"err", done.error()}, {"ctx", used.String()}});
  }
}

}  // namespace davsite::layouts
