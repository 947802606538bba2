#include <sys/resource.h>

#include <algorithm>
#include <chrono>

#include <re2/re2.h>

#include "components/images/helpers.h"
#include "components/translate/translate.h"
#include "filesystem/errors.h"
#include "filesystem/file.h"
#include "internal/page.h"
#include "platform/log.h"
#include "platform/strings.h"

namespace davsite::page {
namespace {

// The loads of a listing's pages run on the calling thread until one takes kSlowLoad or all
// together kInlineLoads and the thread has waited for something meanwhile; the rest are
// spread over the pool.
constexpr auto kSlowLoad = std::chrono::microseconds(50);
constexpr auto kInlineLoads = std::chrono::microseconds(1000);

// The times the calling thread has given up its core to wait (for a reply, a lock). Taking
// the core away from a thread that could go on (on a busy machine) is not counted.
long voluntarySwitches() {
  rusage usage{};
  if (getrusage(RUSAGE_THREAD, &usage) != 0) return 0;
  return usage.ru_nvcsw;
}

// The title line: a single "#", whitespace (line breaks included), the rest of the line.
const RE2& titleRGX() {
  static const RE2 re("(?m)^#\\s+(.+)$");
  return re;
}

// Describes an entry for the log: its JSON record, or "<nil>" when there is none, as a log
// record writes the text (cut when long, then quoted).
std::string describe(const std::shared_ptr<const filesystem::FileInfo>& info) {
  if (!info) return platform::log::QuoteIfNeeded(platform::log::Attr("", "<nil>").value);
  auto json = filesystem::ParseToFile(*info).MarshalJSON();
  return platform::log::QuoteIfNeeded(platform::log::Attr("", json ? *json : info->Path()).value);
}

// An attribute whose value is already written as a record writes it.
platform::log::Attr written(std::string_view key, std::string value) {
  platform::log::Attr attr(key, "");
  attr.value = std::move(value);
  attr.free_text = false;
  return attr;
}

// True for the not-found answer of the source: a SourceError around an HTTP 404, looked
// for in the error and its direct cause only.
bool isMissingFolder(const platform::error& err) {
  for (const platform::error& e : {err, err ? err->Unwrap() : nullptr}) {
    auto source = std::dynamic_pointer_cast<const filesystem::SourceError>(e);
    if (!source) continue;
    auto status = std::dynamic_pointer_cast<const filesystem::HttpStatusError>(source->cause());
    if (status && status->status() == 404) return true;
  }
  return false;
}

}  // namespace

Service::Impl::Impl(std::shared_ptr<filesystem::FS> fs, unsigned parallel)
    : fs_(std::move(fs)),
      pool_(std::make_unique<platform::TaskPool>(parallel)),
      rendered_(std::make_unique<platform::Memo<std::shared_ptr<const std::string>>>(kRenderedEntries, kRenderedBytes)),
      chosen_(std::make_unique<Choices>()),
      described_(std::make_unique<Descriptions>()) {}

std::shared_ptr<const Service> New(std::shared_ptr<filesystem::FS> fs) {
  return std::make_shared<const Service>(std::move(fs));
}

std::optional<std::string> findTitle(std::string_view md) {
  re2::StringPiece title;
  if (!RE2::PartialMatch(re2::StringPiece(md.data(), md.size()), titleRGX(), &title)) return std::nullopt;
  return std::string(title.data(), title.size());
}

std::optional<std::string> rememberedTitle(std::string_view md) {
  // Each thread keeps its own titles: no waiting on another thread for the twenty pages of
  // a listing, and a bound per thread keeps memory fixed.
  thread_local platform::Memo<std::optional<std::string>> titles(1024, 256 << 10);
  const auto key = platform::Fingerprint::Of({md});
  if (auto known = titles.Find(key)) return *known;
  std::optional<std::string> title = findTitle(md);
  titles.Put(key, title, title ? title->size() : 0);
  return title;
}

platform::Result<std::vector<PageHeader>> Service::Impl::getPages(const platform::Context& ctx) const {
  auto entries = fs_->ReadDir("/");
  if (!entries) return std::unexpected(entries.error());
  std::vector<std::string> names;
  for (const auto& entry : *entries) {
    std::string name = entry->Name();
    if (name.starts_with('.') || name.starts_with('_')) continue;
    names.push_back(std::move(name));
  }
  // Sorted by name (byte order of the UTF-8 text): the order servers list a folder in is
  // their own and mostly not one the owner can set, while names like "01-...", "02-..." are.
  std::sort(names.begin(), names.end());
  // The pages are independent. This thread loads them one after another while each load is
  // quick (the content store answers from memory); once one takes longer (it waited on
  // Valkey or the source), or all together took a while, the rest are loaded at once on the
  // pool. Handing a load of microseconds to another thread costs more than the load. A load
  // is slow for the pool only when the thread waited: on a busy machine a load that is slow
  // because the thread lost its core goes no faster on another thread of the same cores,
  // and the hand-over costs a wake-up per helper.
  std::vector<std::optional<platform::Result<PageHeader>>> loaded(names.size());
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  const long switchesAtStart = voluntarySwitches();
  std::size_t first = 0;
  for (auto last = start; first < names.size();) {
    loaded[first] = getPageHeaders(ctx, names[first]);
    ++first;
    const auto now = Clock::now();
    if ((now - last > kSlowLoad || now - start > kInlineLoads) && voluntarySwitches() != switchesAtStart) break;
    last = now;
  }
  pool_->ForEach(names.size() - first,
                 [&](std::size_t i) { loaded[first + i] = getPageHeaders(ctx, names[first + i]); });
  std::vector<PageHeader> pages;
  for (std::size_t i = 0; i < names.size(); ++i) {
    auto& header = *loaded[i];
    if (!header) {
      platform::log::Error("could not open path", {{"path", names[i]}, {"err", header.error()}});
      continue;
    }
    pages.push_back(std::move(*header));
  }
  return pages;
}

platform::Result<PageHeader> Service::Impl::getPageHeaders(const platform::Context& ctx, std::string_view uid) const {
  const std::string lang = translate::Language(ctx);
  // The file chosen last time is read together with the listing.
  const std::optional<std::string> guess = chosen_->Find(uid, lang);
  platform::Result<filesystem::InfoList> entries;
  std::optional<platform::Result<std::string>> guessed;
  if (guess) {
    auto both = fs_->ReadDirAndRead(uid, *guess);
    entries = std::move(both.first);
    guessed = std::move(both.second);
  } else {
    entries = fs_->ReadDir(uid);
  }
  if (!entries) {
    chosen_->Forget(uid, lang);
    if (isMissingFolder(entries.error())) return std::unexpected(ErrNotFound);
    return std::unexpected(entries.error());
  }
  std::shared_ptr<const filesystem::FileInfo> cover;
  std::shared_ptr<const filesystem::FileInfo> content;
  for (const auto& entry : *entries) {
    auto info = filesystem::AsFileInfo(entry);
    if (!info) continue;
    if (info->ContentType().starts_with("image/")) cover = info;
    const std::string name = info->Name();
    const auto parts = platform::Split(name, '.');
    if (!content && parts.size() == 2 && parts[1] == "md") content = info;
    if (parts.size() == 3 && parts[1] == lang && parts[2] == "md") content = info;
  }
  // The descriptions cost a JSON encoding and quoting each: made only when the record is
  // written, and once per entry.
  if (platform::log::Enabled(platform::log::Level::Debug)) {
    platform::log::Debug("loaded page infos", {written("cover", described_->Of(cover, describe)),
                                               written("content", described_->Of(content, describe))});
  }
  if (!content) {
    chosen_->Forget(uid, lang);
    return std::unexpected(platform::Errorf("page {} has no Markdown file for language \"{}\"", uid, lang));
  }
  const std::string path = content->Path();
  auto md = guessed && path == *guess ? std::move(*guessed) : fs_->Read(path);
  if (!md) {
    chosen_->Forget(uid, lang);
    return std::unexpected(md.error());
  }
  if (path != guess) chosen_->Set(uid, lang, path);
  auto title = rememberedTitle(*md);
  if (!title) return std::unexpected(platform::Wrap("{w}: no matches for title", ErrMalFormedInput));
  PageHeader header;
  header.UID = std::string(uid);
  header.Title = std::move(*title);
  if (cover) {
    auto uidOfCover = images::UIDFromPath(cover->Path());
    if (!uidOfCover) return std::unexpected(uidOfCover.error());
    header.CoverImageUID = std::move(*uidOfCover);
  }
  header.md = std::move(*md);
  return header;
}

}  // namespace davsite::page
