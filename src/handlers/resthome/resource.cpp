/*
 * An adapter puts the concrete page service behind the PageService interface, passing each call on
 * and returning its result unchanged, errors included.
 */
#include "components/page/page.h"
#include "handlers/resthome/resthome.h"

namespace davsite::resthome {
namespace {

// The page service seen through the operations the handlers use.
class PageServiceOf final : public PageService {
 public:
  explicit PageServiceOf(std::shared_ptr<const page::Service> s) : s_(std::move(s)) {}
  platform::Result<page::Page> GetPage(const platform::Context& ctx, std::string_view uid) const override {
    return s_->GetPage(ctx, uid);
  }
  platform::Result<std::vector<page::PageHeader>> GetPages(const platform::Context& ctx) const override {
    return s_->GetPages(ctx);
  }
  // Without this override the base class would answer with empty texts, and the footer and home
  // text would vanish without any error.
  page::SiteTexts GetSiteTexts(const platform::Context& ctx) const override { return s_->GetSiteTexts(ctx); }

 private:
  std::shared_ptr<const page::Service> s_;
};

}  // namespace

std::shared_ptr<const PageService> FromPageService(std::shared_ptr<const page::Service> s) {
  return std::make_shared<const PageServiceOf>(std::move(s));
}

}  // namespace davsite::resthome
