// The page service: the catalogue of page folders in the content root and the rendering
// of one page's Markdown.
//
// Every page is a folder of the content root; its name is the page identifier. Inside it
// the service picks the Markdown file for the request language ("name.<lang>.md" beats
// "name.md"), the cover image (the last entry with an image content type) and the title
// (the first level-1 heading line). Every call reads afresh through the content store.
//
// Thread-safety: any number of requests may use a Service at once. Its only changing state
// is what it remembers (renderings, the Markdown file chosen per page), each behind its own
// lock.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "components/page/choices.h"
#include "components/page/model.h"
#include "filesystem/fs.h"
#include "markdown/markdown.h"
#include "platform/context.h"
#include "platform/errors.h"
#include "platform/memo.h"
#include "platform/task_pool.h"

namespace davsite::page {

class Service {
 public:
  // Loads the pages of a listing with up to `parallel` helper threads, so that the home
  // page waits for about three content-store round trips instead of two per page.
  explicit Service(std::shared_ptr<filesystem::FS> fs, unsigned parallel = 16)
      : fs_(std::move(fs)),
        pool_(std::make_shared<platform::TaskPool>(parallel)),
        rendered_(std::make_shared<platform::Memo<std::shared_ptr<const std::string>>>(kRenderedEntries, kRenderedBytes)),
        chosen_(std::make_shared<Choices>()) {}

  // Returns the headers of every listable page in listing order. Pages that fail to load
  // are logged ("could not open path") and left out; only a failed root listing fails.
  platform::Result<std::vector<PageHeader>> GetPages(const platform::Context& ctx) const;
  // Returns the page uid with its Markdown rendered.
  platform::Result<Page> GetPage(const platform::Context& ctx, std::string_view uid) const;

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
  std::shared_ptr<platform::TaskPool> pool_;
  std::shared_ptr<platform::Memo<std::shared_ptr<const std::string>>> rendered_;
  std::shared_ptr<Choices> chosen_;
};

// Returns a new service over the content store.
std::shared_ptr<const Service> New(std::shared_ptr<filesystem::FS> fs);

// Returns the render hook that points the page's attachment images (destinations starting
// ".attachments") at the image endpoint and gives them a source set.
markdown::RenderHook imageMiddleware(PageHeader header);
// The same, setting *logged when the hook logs an error.
markdown::RenderHook imageMiddleware(PageHeader header, bool* logged);

// Returns the title of a page's Markdown: the rest of the first line that begins with "#"
// and whitespace (which may span line breaks), or nullopt.
std::optional<std::string> findTitle(std::string_view md);

}  // namespace davsite::page
