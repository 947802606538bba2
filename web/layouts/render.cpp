#include "web/layouts/render.h"

#include <unistd.h>

#include <string>

#include "platform/log.h"
#include "platform/url.h"
#include "web/layouts/base.h"

namespace davsite::layouts {
namespace {

// The title of every full page.
constexpr std::string_view kTitle = "hello";

bool hasQueryParam(std::string_view raw_query, std::string_view key) {
  for (const auto& [k, v] : platform::url::ParseQuery(raw_query)) {
    if (k == key) return true;
  }
  return false;
}

// One line per rendered page on standard output, written with a single write so lines of
// concurrent requests do not interleave.
void writeLayoutLine(bool layout) {
  const std::string line = std::string("layout:  ") + (layout ? "true" : "false") + "\n";
  const ssize_t written = ::write(STDOUT_FILENO, line.data(), line.size());
  static_cast<void>(written);
}

}  // namespace

void Render(const platform::Context& ctx, platform::http::ResponseWriter& w, const platform::http::Request& r,
            const web::ComponentPtr& component) {
  writeLayoutLine(!hasQueryParam(r.raw_query, "c"));
  const std::string hx(r.header.Get("HX-Request"));
  platform::log::Debug("HX-Request", {{"value", hx}});

  web::ResponseSink sink(w);
  platform::Context used = ctx;
  platform::error err;
  if (hx == "true") {
    err = component->Render(used, sink);
  } else {
    used = web::WithChildren(ctx, component);
    err = Base(std::string(kTitle))->Render(used, sink);
  }
  if (err) platform::log::Error("error while rendering component", {{"err", err}, {"ctx", used.String()}});
}

}  // namespace davsite::layouts
