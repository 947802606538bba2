/*
 * Forwards the service's public calls to Impl, which loads and renders. GetPage chains two steps,
 * header then HTML, and a failed load returns its error before anything is rendered.
 */
#include "components/page/page.h"

#include "internal/page.h"

namespace davsite::page {

Service::Service(std::shared_ptr<filesystem::FS> fs, std::shared_ptr<valkey::Client> valkey, unsigned parallel)
    : impl_(std::make_unique<const Impl>(std::move(fs), std::move(valkey), parallel)) {}

Service::~Service() = default;

const Service::Impl& internals(const Service& service) { return *service.impl_; }

platform::Result<std::vector<PageHeader>> Service::GetPages(const platform::Context& ctx) const {
  return impl_->getPages(ctx);
}

platform::Result<Page> Service::GetPage(const platform::Context& ctx, std::string_view uid) const {
  auto header = impl_->getPageHeaders(ctx, uid);
  if (!header) return std::unexpected(header.error());
  Page page;
  // Must come before getHTML, which reads the UID and Markdown from page.
  static_cast<PageHeader&>(page) = std::move(*header);
  auto rendered = impl_->getHTML(ctx, page);
  // Copied, since the rendering may be shared with the memo.
  page.Content = rendered->html;
  page.Description = rendered->description;
  return page;
}

SiteTexts Service::GetSiteTexts(const platform::Context& ctx) const { return impl_->getSiteTexts(ctx); }

}  // namespace davsite::page
