/*
 * Works out from the content folder what the cache may hold, then walks the stored keys and
 * compares. AuditCache first makes the expected rendition bytes and source descriptions, then
 * fetches the value of each scanned key and picks a check by the key's prefix. The checks return a
 * problem text, with "" meaning agreement, and the loop puts the key in front of it; the helpers
 * that scan keys or make renditions append to the same list themselves. Files are read again at
 * several steps, so the folder must not change during an audit.
 */
#include "faults/audit.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <set>
#include <span>

#include "components/images/helpers.h"
#include "filesystem/cache/keys.h"
#include "filesystem/local/local.h"
#include "imaging/probe.h"
#include "internal/digest.h"
#include "internal/images.h"
#include "internal/json_fast.h"
#include "internal/page.h"
#include "internal/read_file.h"
#include "internal/sources.h"

namespace davsite::faults {
namespace {

using filesystem::File;

// The colon keeps the image prefixes apart: without it "img" would also match keys that start with
// "imgsrc:" or "imglock:".
constexpr std::string_view kRenditionPrefix = "img:";
constexpr std::string_view kDescriptionPrefix = "imgsrc:";
constexpr std::string_view kRenditionLockPrefix = "imglock:";

// Accepts a null error, which can occur where a result lacks its entry without giving a reason.
std::string text(const platform::error& err) { return err ? err->Error() : "no error"; }

// One line per entry of a listing: what must agree between the stored and the real one.
std::string entryLine(std::string_view name, bool dir, std::int64_t size) {
  // A folder's size is written as 0 because it depends on the file system, not the content: a
  // folder "a" of 4096 bytes becomes "a dir 0".
  return fmt::format("{} {} {}", name, dir ? "dir" : "file", dir ? 0 : size);
}

std::vector<std::string> allKeys(valkey::Client& valkey, std::vector<std::string>& problems) {
  std::vector<std::string> keys;
  std::uint64_t cursor = 0;
  do {
    auto page = valkey.Scan(platform::Context::Background(), cursor, "*");
    if (!page) {
      // The keys gathered so far are still returned and audited.
      problems.push_back("SCAN failed: " + text(page.error()));
      break;
    }
    keys.insert(keys.end(), page->keys.begin(), page->keys.end());
    // Only a zero cursor ends a scan; a page may be empty while more keys follow.
    cursor = page->cursor;
  } while (cursor != 0);
  // SCAN may return a key more than once, which would count and report it twice. unique() removes
  // neighbours only, so the sort must come first; it also gives the report a stable order.
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  return keys;
}

// Returns a problem text, or "" when the stored value agrees with the folder.
std::string checkRead(filesystem::LocalFS& disk, std::string_view path, std::string_view value) {
  auto stored = filesystem::DecodeReadFile(value);
  if (!stored) return "undecodable envelope: " + text(stored.error());
  auto real = disk.Read(path);
  if (!real) return "stored, but the file cannot be read: " + text(real.error());
  if (stored->content != *real) {
    // The sizes tell a truncated value from one of equal length with other bytes.
    return fmt::format("content differs from the file ({} stored bytes, {} in the file)", stored->content.size(),
                       real->size());
  }
  return "";
}

std::string checkReadDir(filesystem::LocalFS& disk, std::string_view path, std::string_view value) {
  auto stored = filesystem::jsonfast::UnmarshalFileList(value);
  if (!stored) return "undecodable listing: " + text(stored.error());
  auto real = disk.ReadDir(path);
  if (!real) return "stored, but the folder cannot be listed: " + text(real.error());
  // Sets make the comparison independent of listing order and provide the sorted ranges that
  // set_symmetric_difference needs.
  std::set<std::string> want, got;
  for (const auto& info : *real) want.insert(entryLine(info->Name(), info->IsDir(), info->Size()));
  for (const File& f : *stored) got.insert(entryLine(f.name, f.isDir, f.size));
  if (want != got) {
    std::vector<std::string> diff;
    // Holds the lines found on one side only. A file with a wrong stored size therefore shows up
    // twice, as in "a.md file 10; a.md file 12".
    std::set_symmetric_difference(want.begin(), want.end(), got.begin(), got.end(), std::back_inserter(diff));
    return fmt::format("listing differs from the folder: {}", fmt::join(diff, "; "));
  }
  return "";
}

std::string checkStat(filesystem::LocalFS& disk, std::string_view path, std::string_view value) {
  File stored;
  if (auto decoded = filesystem::jsonfast::UnmarshalFile(value, stored); !decoded) {
    return "undecodable record: " + text(decoded.error());
  }
  auto real = disk.Stat(path);
  if (!real.info) return "stored, but the entry does not exist: " + text(real.err);
  const std::string want = entryLine(real.info->Name(), real.info->IsDir(), real.info->Size());
  const std::string got = entryLine(stored.name, stored.isDir, stored.size);
  return want == got ? "" : fmt::format("record \"{}\" describes another entry than \"{}\"", got, want);
}

// The key and the freshly made bytes of every rendition the run requested.
std::map<std::string, std::string> expectedRenditions(filesystem::LocalFS& disk,
                                                      const std::shared_ptr<filesystem::FS>& fs,
                                                      const std::vector<ImageRequest>& renditions,
                                                      std::vector<std::string>& problems) {
  auto service = images::New(fs, nullptr);
  std::map<std::string, std::string> want;
  for (const auto& r : renditions) {
    auto path = images::PathFromUID(r.uid);
    // A bad identifier is turned into a failed read, so that one branch below reports both cases.
    auto file = path ? disk.Read(*path) : platform::Result<std::string>(std::unexpected(path.error()));
    if (!file) {
      problems.push_back(fmt::format("rendition {}: the source cannot be read: {}", r.uid, text(file.error())));
      continue;
    }
    auto header = imaging::Probe(std::span(reinterpret_cast<const std::uint8_t*>(file->data()), file->size()));
    if (!header) {
      problems.push_back(fmt::format("rendition {}: the source does not decode: {}", r.uid, header.error()));
      continue;
    }
    // The key depends on the file's bytes and on the options after they are fitted to the image's
    // width and height. Requests that come to the same options for the same bytes share one key,
    // and the check below makes their rendition once.
    const auto key = std::string(kRenditionPrefix) +
                     images::hash(*file, images::canonicalOptions(header->width, header->height, r.options));
    if (want.contains(key)) continue;
    auto made = service->GetImage(platform::Context::Background(), r.uid, r.options);
    if (!made.img) {
      problems.push_back(fmt::format("rendition {}: cannot be made: {}", r.uid, text(made.err)));
      continue;
    }
    want[key] = *made.img;
  }
  return want;
}

// Returns a problem text, or "" when the stored title agrees with the file: a title stored
// for the file's size and second must be its text's; one of an earlier version is never
// found for the file as it is, and is left alone.
std::string checkTitle(filesystem::LocalFS& disk, std::string_view path, std::string_view value) {
  auto real = disk.Read(path);
  if (!real) return "stored, but the file cannot be read: " + text(real.error());
  auto st = disk.Stat(path);
  if (st.err || !st.info) return "stored, but the file cannot be described: " + text(st.err);
  const auto end = value.find('\n');
  long long size = -1, seconds = 0;
  // The value is a version line, a newline and the title. From "120 1700000000.5", size becomes
  // 120 and seconds 1700000000; what follows the dot is not used, as times are compared by whole
  // seconds. The copy gives sscanf the terminating null a string_view lacks.
  if (end == std::string_view::npos ||
      std::sscanf(std::string(value.substr(0, end)).c_str(), "%lld %lld.", &size, &seconds) != 2) {
    return "no version line";
  }
  if (size != static_cast<long long>(real->size()) || seconds != st.info->ModTime().unix_seconds) return "";
  const auto title = page::findTitle(*real);
  // The marker keeps an empty title, stored as "=", apart from a file in which no title is found,
  // stored as "!".
  const std::string want = title ? "=" + *title : "!";
  const std::string_view got = value.substr(end + 1);
  return got == want ? "" : fmt::format("title \"{}\" differs from the file's \"{}\"", got, want);
}

// The stored descriptions of the sources of the renditions the run requested (their FNV
// state and header, as the image service stores them beside its renditions).
std::set<std::string> expectedDescriptions(filesystem::LocalFS& disk, const std::vector<ImageRequest>& renditions) {
  std::set<std::string> want;
  for (const auto& r : renditions) {
    auto path = images::PathFromUID(r.uid);
    auto file = path ? disk.Read(*path) : platform::Result<std::string>(std::unexpected(path.error()));
    if (!file) continue;  // reported by expectedRenditions
    auto header = imaging::Probe(std::span(reinterpret_cast<const std::uint8_t*>(file->data()), file->size()));
    if (!header) continue;
    // Holds encoded values rather than keys, so AuditCache can look up a stored description
    // directly. Sources requested several times collapse into one entry.
    want.insert(images::EncodeSourceDigest({images::stateAfter(*file, nullptr), *header}));
  }
  return want;
}

}  // namespace

AuditResult AuditCache(valkey::Client& valkey, const std::filesystem::path& root,
                       const std::vector<ImageRequest>& renditions) {
  AuditResult result;
  auto local = std::make_shared<filesystem::LocalFS>(root.string());
  // The same LocalFS serves the direct reads and the image service, so both see one folder. This
  // runs before the scan, which puts its problems first in the report.
  const auto want = expectedRenditions(*local, local, renditions, result.problems);
  const auto descriptions = expectedDescriptions(*local, renditions);
  for (const auto& key : allKeys(valkey, result.problems)) {
    auto value = valkey.Get(platform::Context::Background(), key);
    // A key skipped here is also left out of the counts.
    if (!value || !*value) continue;  // expired or evicted since the scan
    const std::string_view k = key;
    std::string problem;
    std::string prefix;
    // There is no break, so a later match would replace an earlier one. If none matches, prefix
    // stays empty and the key ends in the last branch.
    for (auto p : {filesystem::kReadPrefix, filesystem::kReadDirPrefix, filesystem::kStatPrefix, kRenditionPrefix,
                   kDescriptionPrefix, kRenditionLockPrefix, filesystem::kRefreshLockKey, page::kTitlePrefix}) {
      if (k.starts_with(p)) prefix = p;
    }
    const std::string_view path = k.substr(prefix.size());
    if (prefix == filesystem::kReadPrefix) {
      problem = checkRead(*local, path, **value);
    } else if (prefix == filesystem::kReadDirPrefix) {
      problem = checkReadDir(*local, path, **value);
    } else if (prefix == filesystem::kStatPrefix) {
      problem = checkStat(*local, path, **value);
    } else if (prefix == kRenditionPrefix) {
      // The map is keyed by the full key, prefix included, so the lookup uses key and not path.
      auto it = want.find(key);
      if (it == want.end()) problem = "a rendition the run never requested";
      else if (it->second != **value) problem = "differs from the rendition made afresh";
    } else if (prefix == page::kTitlePrefix) {
      problem = checkTitle(*local, path, **value);
    } else if (prefix == kDescriptionPrefix) {
      if (!descriptions.contains(**value)) problem = "describes none of the sources the run requested";
    } else if (prefix == kRenditionLockPrefix || prefix == filesystem::kRefreshLockKey) {
      // A lock holds a token, and expires by itself.
    } else {
      problem = "a key of no known kind";
      // Set only after path was cut off with the real prefix length; it groups unknown keys under
      // one count.
      prefix = "other";
    }
    // Counts keys with a problem too, so the totals show what was examined, not what passed.
    ++result.keys[prefix];
    if (!problem.empty()) result.problems.push_back(fmt::format("{}: {}", key, problem));
  }
  return result;
}

}  // namespace davsite::faults
