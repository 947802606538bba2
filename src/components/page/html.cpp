/*
 * Turns a page's Markdown into an HTML fragment and a short plain-text description. getHTML parses
 * the text once, renders it through the image hook, which rewrites attachment destinations, and
 * then takes the description from the same document. The hook reports logged errors through a
 * flag, and getHTML reads that flag after rendering to decide whether the result may be
 * remembered.
 */
#include "components/images/helpers.h"
#include "internal/page.h"
#include "platform/log.h"
#include "platform/url.h"

namespace davsite::page {
namespace {

constexpr std::size_t kDescriptionChars = 160;

// Appends the text of the inlines under node, skipping images and raw HTML.
void appendPlain(const markdown::Node& node, std::string& out) {
  for (const markdown::Node* c = node.first_child; c != nullptr; c = c->next) {
    switch (c->kind) {
      case markdown::NodeKind::Text:
      case markdown::NodeKind::Code:
      case markdown::NodeKind::Math: out.append(c->literal); break;
      case markdown::NodeKind::Hardbreak: out.push_back(' '); break;
      case markdown::NodeKind::Image:
      case markdown::NodeKind::HtmlSpan: break;
      default: appendPlain(*c, out);
    }
  }
}

// Searches depth first in document order, so a paragraph nested in a list or quote counts if it
// comes before a top-level one.
const markdown::Node* firstParagraph(const markdown::Node& node) {
  for (const markdown::Node* c = node.first_child; c != nullptr; c = c->next) {
    if (c->kind == markdown::NodeKind::Paragraph) return c;
    if (const markdown::Node* found = firstParagraph(*c)) return found;
  }
  return nullptr;
}

bool isContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

}  // namespace

std::string firstParagraphText(markdown::Document& doc) {
  const markdown::Node* paragraph = firstParagraph(doc.root());
  if (paragraph == nullptr) return {};
  std::string raw;
  appendPlain(*paragraph, raw);
  std::string text;
  for (const char ch : raw) {
    const bool blank = ch == ' ' || ch == '\n' || ch == '\t' || ch == '\r';
    if (!blank) {
      text.push_back(ch);
    } else if (!text.empty() && text.back() != ' ') {
      // A blank is added only after a non-blank, so leading white space vanishes and a run becomes
      // one space; at most one trailing space is left to drop.
      text.push_back(' ');
    }
  }
  if (!text.empty() && text.back() == ' ') text.pop_back();
  // Cut by characters (UTF-8 sequences), not bytes, leaving room for the ellipsis.
  std::size_t chars = 0, cut = std::string::npos;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (isContinuation(static_cast<unsigned char>(text[i]))) continue;
    // Marks the byte where the 160th character starts, so a cut keeps 159 and the ellipsis makes
    // 160. A text of exactly 160 also sets cut but is returned whole below.
    if (chars == kDescriptionChars - 1) cut = i;
    if (++chars > kDescriptionChars) break;
  }
  if (chars <= kDescriptionChars) return text;
  text.resize(cut);
  // Backs up to a word end only if that keeps over half the bytes: with cut at 159, a last space
  // at 79 or earlier is ignored and the word is split.
  if (const std::size_t space = text.rfind(' '); space != std::string::npos && space > cut / 2) text.resize(space);
  while (!text.empty() && (text.back() == ' ' || text.back() == ',' || text.back() == '.')) text.pop_back();
  text += "\u2026";
  return text;
}

std::shared_ptr<const Service::Impl::Rendered> Service::Impl::getHTML(const platform::Context& /*ctx*/,
                                                                      const PageHeader& header) const {
  // The UID belongs in the key because the hook puts it into image URLs: equal Markdown in two
  // folders renders differently.
  const auto key = platform::Fingerprint::Of({header.UID, header.md});
  if (auto rendered = rendered_->Find(key)) return *rendered;
  markdown::Document doc = markdown::Parse(header.md);
  bool logged = false;
  auto rendered = std::make_shared<Rendered>();
  rendered->html = markdown::RenderHTML(doc, imageMiddleware(header, &logged));
  rendered->description = firstParagraphText(doc);
  if (!logged) {
    const std::size_t bytes = rendered->html.capacity() + rendered->description.capacity() + header.UID.size();
    rendered_->Put(key, rendered, bytes);
  }
  return rendered;
}

markdown::RenderHook imageMiddleware(PageHeader header) { return imageMiddleware(std::move(header), nullptr); }

markdown::RenderHook imageMiddleware(PageHeader header, bool* logged) {
  // The hook owns its copy of the UID but only borrows logged, which must outlive it.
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
    // The source set is built from the URL before the URL is moved into the destination.
    node.attrs().assign({markdown::Attribute{"srcset", images::SourceSet(*image)},
                         markdown::Attribute{"sizes", std::string(kProseImageSizes)}});
    node.destination() = std::move(*image);
    return next;
  };
}

}  // namespace davsite::page
