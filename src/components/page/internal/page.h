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
#include "filesystem/fs.h"
#include "internal/choices.h"
#include "internal/descriptions.h"
#include "markdown/markdown.h"
#include "platform/context.h"
#include "platform/errors.h"
#include "platform/memo.h"
#include "platform/task_pool.h"

namespace davsite::page {

class Service::Impl {
 public:
  Impl(std::shared_ptr<filesystem::FS> fs, unsigned parallel);

  // Service::GetPages.
  platform::Result<std::vector<PageHeader>> getPages(const platform::Context& ctx) const;
  // Returns the header of page folder uid for the context's language.
  platform::Result<PageHeader> getPageHeaders(const platform::Context& ctx, std::string_view uid) const;
  // Renders the header's Markdown as an HTML fragment; never fails. The rendering is a
  // function of the page identifier and the Markdown bytes alone, so it is remembered for
  // the same pair (renderings that logged an error are not, so that each request logs).
  std::string getHTML(const platform::Context& ctx, const PageHeader& header) const;

 private:
  static constexpr std::size_t kRenderedEntries = 1024;
  static constexpr std::size_t kRenderedBytes = 64 << 20;
  std::shared_ptr<filesystem::FS> fs_;
  // Loads the pages of a listing at once.
  std::unique_ptr<platform::TaskPool> pool_;
  std::unique_ptr<platform::Memo<std::shared_ptr<const std::string>>> rendered_;
  std::unique_ptr<Choices> chosen_;
  std::unique_ptr<Descriptions> described_;
};

// Returns the internals of service.
const Service::Impl& internals(const Service& service);

// Returns the render hook that points the page's attachment images (destinations starting
// ".attachments") at the image endpoint and gives them a source set.
markdown::RenderHook imageMiddleware(PageHeader header);
// The same, setting *logged when the hook logs an error.
markdown::RenderHook imageMiddleware(PageHeader header, bool* logged);

// Returns the title of a page's Markdown: the rest of the first line that begins with "#"
// and whitespace (which may span line breaks), or nullopt.
std::optional<std::string> findTitle(std::string_view md);
// findTitle(md), remembered per thread under a fingerprint of md: the title is a function of
// the Markdown bytes alone.
std::optional<std::string> rememberedTitle(std::string_view md);

}  // namespace davsite::page
