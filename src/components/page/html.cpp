#include "components/images/helpers.h"
#include "components/page/page.h"
#include "platform/log.h"
#include "platform/url.h"

namespace davsite::page {

std::string Service::getHTML(const platform::Context& /*ctx*/, const PageHeader& header) const {
  // A fresh parse and render per call; nothing is shared between requests.
  markdown::Document doc = markdown::Parse(header.md);
  return markdown::RenderHTML(doc, imageMiddleware(header));
}

markdown::RenderHook imageMiddleware(PageHeader header) {
  return [header = std::move(header)](std::string& /*out*/, markdown::Node& node, bool entering) {
    const markdown::HookResult next{markdown::WalkStatus::GoToNext, false};
    if (!entering || node.kind != markdown::NodeKind::Image) return next;
    const std::string& dest = node.destination();
    if (!dest.starts_with(".attachments")) return next;
    auto decoded = platform::url::PathUnescape(dest);
    if (!decoded) {
      platform::log::Error("could not unescape path", {{"err", decoded.error()}});
      return next;
    }
    auto image = images::URLFromPath(header.UID + "/" + *decoded);
    if (image.err) {
      platform::log::Error("could not get image url", {{"err", image.err}});
      return next;
    }
    node.attrs().assign({markdown::Attribute{"srcset", images::SourceSet(image.url)}});
    node.destination() = image.url;
    return next;
  };
}

}  // namespace davsite::page
