// Descriptions: the log descriptions (JSON records) of folder entries, remembered per entry.
//
// Listing a page folder at debug level logs its cover and content entries as JSON, which
// costs an encoding per entry and page on every listing. The entries of an unchanged site
// are the same objects each time (the content store hands out its decoded copy), and an
// entry never changes, so its description is remembered under the entry's identity. The
// memo holds the entry itself, so that its address cannot be reused by another entry while
// the description is remembered; a changed file comes as a new entry and is described
// afresh. A bound (starting afresh when full) keeps memory fixed.
//
// Thread-safety: safe for concurrent use.
#pragma once
#ifndef DAVSITE_INTERNAL_DAVSITE_COMPONENTS_PAGE
#error "internal to davsite_components_page: include it from the module's own sources only"
#endif

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>

#include "filesystem/fs.h"

namespace davsite::page {

class Descriptions {
 public:
  // Returns describe(info), computed once per entry while remembered.
  using Describe = std::string (*)(const std::shared_ptr<const filesystem::FileInfo>&);
  std::string Of(const std::shared_ptr<const filesystem::FileInfo>& info, Describe describe) {
    if (!info) return describe(info);
    {
      std::lock_guard lock(mu_);
      if (auto it = texts_.find(info.get()); it != texts_.end()) return it->second.second;
    }
    std::string text = describe(info);
    std::lock_guard lock(mu_);
    if (texts_.size() >= kMaxEntries) texts_.clear();
    texts_.try_emplace(info.get(), info, text);
    return text;
  }

 private:
  static constexpr std::size_t kMaxEntries = 4096;
  std::mutex mu_;
  // Keyed by the entry's address; the value holds the entry, which keeps the address its own.
  std::unordered_map<const filesystem::FileInfo*, std::pair<std::shared_ptr<const filesystem::FileInfo>, std::string>>
      texts_;  // guarded by mu_
};

}  // namespace davsite::page
