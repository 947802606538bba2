// The steps of the page service below its contract, for the service's own sources and its
// tests: loading one page's header, rendering its Markdown, the image hook and the title
// rule.
#pragma once
#ifndef DAVSITE_INTERNAL_DAVSITE_COMPONENTS_PAGE
#error "internal to davsite_components_page: include it from the module's own sources only"
#endif

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "components/page/model.h"
#include "components/page/page.h"
#include "components/page/titles.h"
#include "filesystem/fs.h"
#include "internal/choices.h"
#include "markdown/markdown.h"
#include "platform/context.h"
#include "platform/errors.h"
#include "platform/memo.h"
#include "platform/task_pool.h"

namespace davsite::page {

class Service::Impl {
 public:
  Impl(std::shared_ptr<filesystem::FS> fs, std::shared_ptr<valkey::Client> valkey, unsigned parallel);

  // Service::GetPages.
  platform::Result<std::vector<PageHeader>> getPages(const platform::Context& ctx) const;
  // What a header is loaded for: a page to render (its Markdown text, at most
  // kMaxMarkdownBytes) or a tile of the home page (its title, from the titles known per file
  // version when there is one; md stays empty).
  enum class Need { Text, Title };
  // Returns the header of page folder uid for the context's language.
  platform::Result<PageHeader> getPageHeaders(const platform::Context& ctx, std::string_view uid,
                                              Need need = Need::Text) const;
  // The HTML fragment of a page's Markdown and the plain text of its first paragraph.
  struct Rendered {
    std::string html;
    std::string description;
  };
  // Renders the header's Markdown; never fails. The rendering is a function of the page
  // identifier and the Markdown bytes alone, so it is remembered for the same pair
  // (renderings that logged an error are not, so that each request logs).
  std::shared_ptr<const Rendered> getHTML(const platform::Context& ctx, const PageHeader& header) const;
  // Service::GetSiteTexts.
  SiteTexts getSiteTexts(const platform::Context& ctx) const;

 private:
  // Returns the pixel size of the cover image info names, probed from its bytes once per
  // version of the file (path, size, modification time); {0, 0} when it cannot be read.
  std::pair<int, int> probeCoverSize(const filesystem::FileInfo& info) const;
  // The size probeCoverSize found for this version of the file, if it has been probed.
  std::optional<std::pair<int, int>> knownCoverSize(const filesystem::FileInfo& info) const;

  static constexpr std::size_t kRenderedEntries = 1024;
  static constexpr std::size_t kRenderedBytes = 64 << 20;
  std::shared_ptr<filesystem::FS> fs_;
  // Loads the pages of a listing at once.
  std::unique_ptr<platform::TaskPool> pool_;
  std::unique_ptr<platform::Memo<std::shared_ptr<const Rendered>>> rendered_;
  std::unique_ptr<platform::Memo<std::pair<int, int>>> coverSizes_;
  std::unique_ptr<Choices> chosen_;
  std::unique_ptr<Titles> titles_;
};

// Returns the internals of service.
const Service::Impl& internals(const Service& service);

// Returns the render hook that points the page's attachment images (destinations starting
// ".attachments") at the image endpoint and gives them a source set.
markdown::RenderHook imageMiddleware(PageHeader header);
// The same, setting *logged when the hook logs an error.
markdown::RenderHook imageMiddleware(PageHeader header, bool* logged);

// The sizes attribute of an image in a page's text: the width of the text column, which
// is the most an image there is shown at.
inline constexpr std::string_view kProseImageSizes =
    "(min-width: 864px) 768px, (min-width: 768px) calc(100vw - 96px), calc(100vw - 32px)";

// Returns the plain text of the document's first paragraph (inline markup dropped, white
// space collapsed), cut at a word to at most 160 characters with a closing ellipsis.
std::string firstParagraphText(markdown::Document& doc);

// Returns the Markdown file of entries chosen for lang among the names stem + ".md" and
// stem + "." + lang + ".md" (the latter preferred), or nullptr.
std::shared_ptr<const filesystem::FileInfo> chooseRootText(const filesystem::InfoList& entries, std::string_view stem,
                                                           std::string_view lang);

// The largest Markdown file a page may have: a larger one answers an error ("page too
// large") instead of being rendered, and is still listed with its title.
inline constexpr std::size_t kMaxMarkdownBytes = std::size_t{4} << 20;

// Returns the title of a page's Markdown: the rest of the first line that begins with "#"
// and whitespace (which may span line breaks), or nullopt.
std::optional<std::string> findTitle(std::string_view md);
// findTitle(md), remembered per thread under a fingerprint of md: the title is a function of
// the Markdown bytes alone.
std::optional<std::string> rememberedTitle(std::string_view md);

}  // namespace davsite::page
