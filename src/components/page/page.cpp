#include "components/page/page.h"

namespace davsite::page {

platform::Result<Page> Service::GetPage(const platform::Context& ctx, std::string_view uid) const {
  auto header = getPageHeaders(ctx, uid);
  if (!header) return std::unexpected(header.error());
  Page page;
  static_cast<PageHeader&>(page) = std::move(*header);
  page.Content = getHTML(ctx, page);
  return page;
}

}  // namespace davsite::page
