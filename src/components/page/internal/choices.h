// Choices: the Markdown file last chosen for each page and language.
//
// Loading a page lists its folder and then reads the file the listing points to. The file
// chosen last time is almost always the one chosen again, so the service asks for the
// listing and that file at once (one content-store round trip instead of two) and reads
// afresh only when the listing now points elsewhere.
//
// Only pages that loaded are remembered, so the entries are bounded by the site's pages;
// a further bound (starting afresh when full) keeps memory fixed whatever happens.
//
// Thread-safety: safe for concurrent use.
#pragma once
#ifndef DAVSITE_INTERNAL_DAVSITE_COMPONENTS_PAGE
#error "internal to davsite_components_page: include it from the module's own sources only"
#endif

#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace davsite::page {

class Choices {
 public:
  // The path last chosen for page uid in language lang, if any.
  std::optional<std::string> Find(std::string_view uid, std::string_view lang) const {
    std::lock_guard lock(mu_);
    if (auto it = paths_.find(key(uid, lang)); it != paths_.end()) return it->second;
    return std::nullopt;
  }
  // Remembers path as the choice for uid and lang.
  void Set(std::string_view uid, std::string_view lang, std::string path) {
    std::lock_guard lock(mu_);
    if (paths_.size() >= kMaxEntries) paths_.clear();
    paths_.insert_or_assign(key(uid, lang), std::move(path));
  }
  // Forgets the choice for uid and lang.
  void Forget(std::string_view uid, std::string_view lang) {
    std::lock_guard lock(mu_);
    paths_.erase(key(uid, lang));
  }

 private:
  static constexpr std::size_t kMaxEntries = 4096;
  static std::string key(std::string_view uid, std::string_view lang) {
    std::string k(uid);
    k.push_back('\0');
    k.append(lang);
    return k;
  }
  mutable std::mutex mu_;
  std::unordered_map<std::string, std::string> paths_;  // guarded by mu_
};

}  // namespace davsite::page
