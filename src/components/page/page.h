// page (a component of the site): the page service, the catalogue and its pages rendered.
//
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
#include <string_view>
#include <vector>

#include "components/page/model.h"
#include "platform/context.h"
#include "platform/errors.h"

namespace davsite::filesystem {
class FS;
}
namespace davsite::valkey {
class Client;
}

namespace davsite::page {

class Service {
 public:
  // Loads the pages of a listing with up to `parallel` helper threads, so that the home
  // page waits for about three content-store round trips (the root listing, then every
  // page's listing and Markdown at once) instead of two per page. Titles found are kept
  // per file version in process and, with valkey (may be null), in Valkey.
  explicit Service(std::shared_ptr<filesystem::FS> fs, std::shared_ptr<valkey::Client> valkey = nullptr,
                   unsigned parallel = 32);
  ~Service();
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  // Returns the headers of every listable page in listing order. Pages that fail to load
  // are logged ("could not open path") and left out; only a failed root listing fails.
  platform::Result<std::vector<PageHeader>> GetPages(const platform::Context& ctx) const;
  // Returns the page uid with its Markdown rendered. A Markdown file over the size a page
  // may have fails with ErrTooLarge and one record ("page too large").
  platform::Result<Page> GetPage(const platform::Context& ctx, std::string_view uid) const;
  // Returns the footer and home texts of the content root; a failed listing or read leaves
  // the text empty (logged as "could not open path").
  SiteTexts GetSiteTexts(const platform::Context& ctx) const;

  // The content store, the helper threads and what the service remembers (internal/page.h).
  class Impl;

 private:
  friend const Impl& internals(const Service& service);
  std::unique_ptr<const Impl> impl_;
};

// Returns a new service over the content store, keeping titles in valkey when given.
std::shared_ptr<const Service> New(std::shared_ptr<filesystem::FS> fs,
                                   std::shared_ptr<valkey::Client> valkey = nullptr);

}  // namespace davsite::page
