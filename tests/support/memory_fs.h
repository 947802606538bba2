// MemoryFS: an in-memory content store whose files, modification times and failures the
// test controls, and which counts the calls it receives. A folder's listing is derived from
// the file paths (its files in lexical order) unless the test sets it: then it holds the
// entries given, in the order given, or the folder is missing.
//
// Thread-safety: every method may be called from any number of threads at once.
#pragma once

#include <atomic>
#include <latch>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "filesystem/errors.h"
#include "filesystem/file.h"
#include "filesystem/fs.h"

namespace davsite::testsupport {

class MemoryFS final : public filesystem::FS {
 public:
  // Adds or replaces the file at path ("dir/name").
  void Put(const std::string& path, std::string content, filesystem::Time mtime,
           std::string content_type = "text/markdown") {
    std::lock_guard lock(mu_);
    files_[path] = {std::move(content), mtime, std::move(content_type)};
  }
  void Remove(const std::string& path) {
    std::lock_guard lock(mu_);
    files_.erase(path);
  }
  // Sets the listing of dir (as ReadDir is asked for it) to entries, in that order.
  void List(const std::string& dir, std::vector<filesystem::File> entries) {
    std::lock_guard lock(mu_);
    listings_[dir] = std::move(entries);
  }
  // Makes dir missing: ReadDir(dir) fails with status 404.
  void Unlist(const std::string& dir) {
    std::lock_guard lock(mu_);
    listings_[dir] = std::nullopt;
  }
  // The files read together with a listing (ReadDirAndRead), in the order asked.
  std::vector<std::string> ReadTogether() const {
    std::lock_guard lock(mu_);
    return together_;
  }
  // Makes Read fail (with status 500) while set.
  void FailReads(bool fail) { fail_reads_ = fail; }
  // Makes every Read arrive at latch and wait for it before answering (nullptr: no wait),
  // so that a test can have readers in flight at once.
  void HoldReads(std::latch* latch) { hold_ = latch; }

  platform::Result<std::string> Read(std::string_view path) override {
    ++reads;
    if (std::latch* latch = hold_.load()) latch->arrive_and_wait();
    std::lock_guard lock(mu_);
    if (fail_reads_)
      return std::unexpected(
          filesystem::NewSourceError("ReadStream", std::string(path), filesystem::NewHttpStatusError(500)));
    auto it = files_.find(std::string(path));
    if (it == files_.end())
      return std::unexpected(
          filesystem::NewSourceError("ReadStream", std::string(path), filesystem::NewHttpStatusError(404)));
    return it->second.content;
  }

  platform::Result<filesystem::InfoList> ReadDir(std::string_view path) override {
    ++readdirs;
    std::string prefix(path);
    if (!prefix.empty() && prefix.back() != '/') prefix += '/';
    std::lock_guard lock(mu_);
    filesystem::InfoList out;
    if (auto set = listings_.find(std::string(path)); set != listings_.end()) {
      if (!set->second)
        return std::unexpected(
            filesystem::NewSourceError("PROPFIND", "/" + prefix, filesystem::NewHttpStatusError(404)));
      for (const auto& entry : *set->second) out.push_back(std::make_shared<const filesystem::File>(entry));
      return out;
    }
    bool any = prefix.empty() || prefix == "/";
    for (const auto& [p, e] : files_) {
      if (p.rfind(prefix, 0) != 0) continue;
      any = true;
      const std::string rest = p.substr(prefix.size());
      if (rest.empty() || rest.find('/') != std::string::npos) continue;
      out.push_back(std::make_shared<filesystem::File>(record(p, e)));
    }
    if (!any)
      return std::unexpected(filesystem::NewSourceError("PROPFIND", "/" + prefix, filesystem::NewHttpStatusError(404)));
    return out;
  }

  filesystem::StatResult Stat(std::string_view path) override {
    ++stats;
    std::lock_guard lock(mu_);
    auto it = files_.find(std::string(path));
    if (it == files_.end())
      return {nullptr, filesystem::NewSourceError("PROPFIND", std::string(path), filesystem::NewHttpStatusError(404))};
    return {std::make_shared<filesystem::File>(record(it->first, it->second)), nullptr};
  }

  filesystem::DirAndFile ReadDirAndRead(std::string_view dir, std::string_view file) override {
    {
      std::lock_guard lock(mu_);
      together_.emplace_back(file);
    }
    return FS::ReadDirAndRead(dir, file);
  }

  std::atomic<int> reads{0};
  std::atomic<int> readdirs{0};
  std::atomic<int> stats{0};

 private:
  struct Entry {
    std::string content;
    filesystem::Time mtime;
    std::string content_type;
  };
  static filesystem::File record(const std::string& path, const Entry& e) {
    filesystem::File f;
    f.name = path.substr(path.rfind('/') + 1);
    f.size = static_cast<std::int64_t>(e.content.size());
    f.mode = filesystem::kModeFile;
    f.modTime = e.mtime;
    f.contentType = e.content_type;
    f.path = path.starts_with('/') ? path : "/" + path;
    return f;
  }
  mutable std::mutex mu_;
  std::map<std::string, Entry> files_;
  std::map<std::string, std::optional<std::vector<filesystem::File>>> listings_;
  std::vector<std::string> together_;
  std::atomic<bool> fail_reads_{false};
  std::atomic<std::latch*> hold_{nullptr};
};

}  // namespace davsite::testsupport
