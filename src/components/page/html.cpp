#include "components/images/helpers.h"
#include "internal/page.h"
#include "platform/log.h"
#include "platform/url.h"

namespace davsite::page {

std::string Service::Impl::getHTML(const platform::Context& /*ctx*/, const PageHeader& header) const {
  const auto key = platform::Fingerprint::Of({header.UID, header.md});
  // The copy of a remembered page is made outside the memo's lock.
  if (auto html = rendered_->Find(key)) return **html;
  markdown::Document doc = markdown::Parse(header.md);
  bool logged = false;
  std::string html = markdown::RenderHTML(doc, imageMiddleware(header, &logged));
  if (!logged) {
    const std::size_t bytes = html.capacity() + header.UID.size();
    rendered_->Put(key, std::make_shared<const std::string>(html), bytes);
  }
  return html;
}

markdown::RenderHook imageMiddleware(PageHeader header) { return imageMiddleware(std::move(header), nullptr); }

markdown::RenderHook imageMiddleware(PageHeader header, bool* logged) {
  return [uid = std::move(header.UID), logged](std::string& /*out*/, markdown::Node& node, bool entering) {
    const markdown::HookResult next{markdown::WalkStatus::GoToNext, false};
    if (!entering || node.kind != markdown::NodeKind::Image) return next;
    const std::string& dest = node.destination();
    if (!dest.starts_with(".attachments")) return next;
    auto decoded = platform::url::PathUnescape(dest);
    if (!decoded) {
      platform::log::Error("could not unescape path", {{"err", decoded.error()}});
      if (logged != nullptr) *logged = true;
      return next;
    }
    auto image = images::URLFromPath(uid + "/" + *decoded);
    if (!image) {
      platform::log::Error("could not get image url", {{"err", image.error()}});
      if (logged != nullptr) *logged = true;
      return next;
    }
    node.attrs().assign({markdown::Attribute{"srcset", images::SourceSet(*image)}});
    node.destination() = std::move(*image);
    return next;
  };
}

}  // namespace davsite::page
