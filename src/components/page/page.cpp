#include "components/page/page.h"

#include "internal/page.h"

namespace davsite::page {

Service::Service(std::shared_ptr<filesystem::FS> fs, unsigned parallel)
    : impl_(std::make_unique<const Impl>(std::move(fs), parallel)) {}

Service::~Service() = default;

const Service::Impl& internals(const Service& service) { return *service.impl_; }

platform::Result<std::vector<PageHeader>> Service::GetPages(const platform::Context& ctx) const {
  return impl_->getPages(ctx);
}

platform::Result<Page> Service::GetPage(const platform::Context& ctx, std::string_view uid) const {
  auto header = impl_->getPageHeaders(ctx, uid);
  if (!header) return std::unexpected(header.error());
  Page page;
  static_cast<PageHeader&>(page) = std::move(*header);
  page.Content = impl_->getHTML(ctx, page);
  return page;
}

}  // namespace davsite::page
