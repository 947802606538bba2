#include <sys/resource.h>

#include <fmt/format.h>
#include <algorithm>
#include <chrono>
#include <span>
#include <tuple>

#include <re2/re2.h>

#include "components/images/helpers.h"
#include "components/translate/translate.h"
#include "filesystem/errors.h"
#include "filesystem/file.h"
#include "imaging/probe.h"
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
// Longer than a Valkey hit takes on a busy machine: a read that took this long while the
// thread waited went to the content source.
constexpr auto kSourceRead = std::chrono::microseconds(1000);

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

// Names an entry in the log: its path, which names the file chosen; its other metadata is
// in the listing the record follows.
std::string logged(const std::shared_ptr<const filesystem::FileInfo>& info) { return info ? info->Path() : "<nil>"; }

// True for the not-found answer of the source: a SourceError around an HTTP 404.
bool isMissingFolder(const platform::error& err) {
  auto source = platform::As<filesystem::SourceError>(err);
  if (!source) return false;
  auto status = std::dynamic_pointer_cast<const filesystem::HttpStatusError>(source->cause());
  return status && status->status() == 404;
}

// The error of a page whose Markdown file is larger than a page may be, logged once.
platform::error tooLarge(std::string_view uid, const std::string& path, std::uint64_t bytes) {
  platform::log::Error("page too large",
                       {{"path", path}, {"size", bytes}, {"limit", std::uint64_t{kMaxMarkdownBytes}}});
  return platform::Wrap(fmt::format("{{w}}: {} is {} bytes, more than {}", uid, bytes, kMaxMarkdownBytes), ErrTooLarge);
}

}  // namespace

Service::Impl::Impl(std::shared_ptr<filesystem::FS> fs, std::shared_ptr<valkey::Client> valkey, unsigned parallel)
    : fs_(std::move(fs)),
      pool_(std::make_unique<platform::TaskPool>(parallel)),
      rendered_(std::make_unique<platform::Memo<std::shared_ptr<const Rendered>>>(kRenderedEntries, kRenderedBytes)),
      coverSizes_(std::make_unique<platform::Memo<std::pair<int, int>>>(4096, 4096 * sizeof(std::pair<int, int>))),
      chosen_(std::make_unique<Choices>()),
      titles_(std::make_unique<Titles>(std::move(valkey))) {}

std::shared_ptr<const Service> New(std::shared_ptr<filesystem::FS> fs, std::shared_ptr<valkey::Client> valkey) {
  return std::make_shared<const Service>(std::move(fs), std::move(valkey));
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
  using Clock = std::chrono::steady_clock;
  const long switchesBeforeRoot = voluntarySwitches();
  const auto rootAsked = Clock::now();
  auto entries = fs_->ReadDir("/");
  if (!entries) return std::unexpected(entries.error());
  // A root listing for which this thread waited longer than a Valkey round trip takes came
  // from the source: the pages' listings will too, so they all start at once. (A wait for a
  // lock of the in-process copy is short, and a home page that goes to the pool is not kept.)
  const bool rootFromSource = Clock::now() - rootAsked > kSourceRead && voluntarySwitches() != switchesBeforeRoot;
  std::vector<std::string> names;
  for (const auto& entry : *entries) {
    std::string name = entry->Name();
    if (name.starts_with('.') || name.starts_with('_')) continue;
    names.push_back(std::move(name));
  }
  // Sorted by name (byte order of the UTF-8 text): the order servers list a folder in is
  // their own and mostly not one the owner can set, while names like "01-...", "02-..." are.
  std::sort(names.begin(), names.end());
  // The pages are independent. While the content store answers from memory, this thread
  // loads them one after another: handing a load of microseconds to another thread costs
  // more than the load. Once one takes longer (it waited on Valkey or the source), or all
  // together took a while, the rest are loaded at once on the pool, each page's listing and
  // then its Markdown file (when its title is not known yet) as one chain, so that the
  // source's slots stay busy. A load is slow for the pool only when the thread waited: on a
  // busy machine a load that is slow because the thread lost its core goes no faster on
  // another thread of the same cores, and the hand-over costs a wake-up per helper.
  std::vector<platform::Result<PageHeader>> loaded(names.size());
  const auto start = Clock::now();
  const long switchesAtStart = voluntarySwitches();
  std::size_t first = 0;
  for (auto last = start; !rootFromSource && first < names.size();) {
    loaded[first] = getPageHeaders(ctx, names[first], Need::Title);
    ++first;
    const auto now = Clock::now();
    if ((now - last > kSlowLoad || now - start > kInlineLoads) && voluntarySwitches() != switchesAtStart) break;
    last = now;
  }
  pool_->ForEach(names.size() - first,
                 [&](std::size_t i) { loaded[first + i] = getPageHeaders(ctx, names[first + i], Need::Title); });
  std::vector<PageHeader> pages;
  for (std::size_t i = 0; i < names.size(); ++i) {
    auto& header = loaded[i];
    if (!header) {
      platform::log::Error("could not open path", {{"path", names[i]}, {"err", header.error()}});
      continue;
    }
    pages.push_back(std::move(*header));
  }
  return pages;
}

platform::Result<PageHeader> Service::Impl::getPageHeaders(const platform::Context& ctx, std::string_view uid,
                                                           Need need) const {
  // No file system names a folder longer than this, and WebDAV servers answer such a name
  // with a refusal (403) rather than "not found": it names no page.
  constexpr std::size_t kMaxNameBytes = 255;
  if (uid.size() > kMaxNameBytes) return std::unexpected(ErrNotFound);
  const std::string lang = translate::Language(ctx);
  // A page to render reads the file chosen last time together with the listing; without a
  // guess the file stays unread here and is read once the listing names it.
  const std::optional<std::string> guess = need == Need::Text ? chosen_->Find(uid, lang) : std::nullopt;
  filesystem::DirAndFile both =
      guess ? fs_->ReadDirAndRead(uid, *guess) : filesystem::DirAndFile{fs_->ReadDir(uid), std::string()};
  platform::Result<filesystem::InfoList>& entries = both.entries;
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
  if (platform::log::Enabled(platform::log::Level::Debug)) {
    platform::log::Debug("loaded page infos", {{"cover", logged(cover)}, {"content", logged(content)}});
  }
  if (!content) {
    chosen_->Forget(uid, lang);
    return std::unexpected(platform::Errorf("page {} has no Markdown file for language \"{}\"", uid, lang));
  }
  const FileVersion version{content->Path(), content->Size(), content->ModTime()};
  const std::string& path = version.path;
  if (need == Need::Text && version.size > static_cast<std::int64_t>(kMaxMarkdownBytes)) {
    return std::unexpected(tooLarge(uid, path, static_cast<std::uint64_t>(version.size)));
  }
  std::optional<FoundTitle> title;
  if (need == Need::Title) title = titles_->Find(ctx, version);
  platform::Result<std::string> text;  // read only when the title is not known
  const auto readText = [&] { text = guess && path == *guess ? std::move(both.content) : fs_->Read(path); };
  std::optional<std::pair<int, int>> coverDims = cover ? knownCoverSize(*cover) : std::pair{0, 0};
  if (!title && !coverDims) {
    // Neither the text nor the cover's size is known yet (a cold start): both wait on the
    // source, so they are read at once.
    pool_->ForEach(2, [&](std::size_t i) {
      if (i == 0) readText();
      else coverDims = probeCoverSize(*cover);
    });
  } else {
    if (!title) readText();
    if (!coverDims) coverDims = probeCoverSize(*cover);
  }
  std::string md;
  if (!title) {
    auto& read = text;
    if (!read) {
      chosen_->Forget(uid, lang);
      return std::unexpected(read.error());
    }
    if (need == Need::Text) {
      if (read->size() > kMaxMarkdownBytes) return std::unexpected(tooLarge(uid, path, read->size()));
      if (path != guess) chosen_->Set(uid, lang, path);
      title = rememberedTitle(*read);
    } else {
      title = findTitle(*read);
      titles_->Remember(ctx, version, read->size(), *title);
    }
    md = std::move(*read);
  }
  if (!*title) return std::unexpected(platform::Wrap("{w}: no matches for title", ErrMalFormedInput));
  PageHeader header;
  header.UID = std::string(uid);
  header.Title = std::move(**title);
  if (cover) {
    auto uidOfCover = images::UIDFromPath(cover->Path());
    if (!uidOfCover) return std::unexpected(uidOfCover.error());
    header.CoverImageUID = std::move(*uidOfCover);
    std::tie(header.CoverWidth, header.CoverHeight) = *coverDims;
  }
  header.Modified = content->ModTime();
  if (need == Need::Text) header.md = std::move(md);
  return header;
}

namespace {

// The key of a cover's size: the version of its file.
platform::Fingerprint coverKey(const filesystem::FileInfo& info) {
  const platform::Time t = info.ModTime();
  return platform::Fingerprint::Of(
      {info.Path(), std::to_string(info.Size()), std::to_string(t.unix_seconds) + "." + std::to_string(t.nanos)});
}

}  // namespace

std::optional<std::pair<int, int>> Service::Impl::knownCoverSize(const filesystem::FileInfo& info) const {
  return coverSizes_->Find(coverKey(info));
}

std::pair<int, int> Service::Impl::probeCoverSize(const filesystem::FileInfo& info) const {
  const auto key = coverKey(info);
  if (auto known = coverSizes_->Find(key)) return *known;
  auto bytes = fs_->Read(info.Path());
  if (!bytes) return {0, 0};
  const auto header = imaging::Probe(
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()));
  const std::pair<int, int> dims = header ? std::pair{header->width, header->height} : std::pair{0, 0};
  coverSizes_->Put(key, dims, sizeof(dims));
  return dims;
}

std::shared_ptr<const filesystem::FileInfo> chooseRootText(const filesystem::InfoList& entries, std::string_view stem,
                                                           std::string_view lang) {
  std::shared_ptr<const filesystem::FileInfo> chosen;
  for (const auto& entry : entries) {
    auto info = filesystem::AsFileInfo(entry);
    if (!info || info->IsDir()) continue;
    const std::string name = info->Name();
    const auto parts = platform::Split(name, '.');
    if (parts.empty() || parts[0] != stem || parts.back() != "md") continue;
    if (!chosen && parts.size() == 2) chosen = info;
    if (parts.size() == 3 && parts[1] == lang) chosen = info;
  }
  return chosen;
}

SiteTexts Service::Impl::getSiteTexts(const platform::Context& ctx) const {
  SiteTexts texts;
  auto entries = fs_->ReadDir("/");
  if (!entries) return texts;
  const std::string lang = translate::Language(ctx);
  const auto render = [&](std::string_view stem) -> std::shared_ptr<const Rendered> {
    auto info = chooseRootText(*entries, stem, lang);
    if (!info) return nullptr;
    auto md = fs_->Read(info->Path());
    if (!md) {
      platform::log::Error("could not open path", {{"path", info->Path()}, {"err", md.error()}});
      return nullptr;
    }
    PageHeader header;
    header.UID = std::string(stem);
    header.md = std::move(*md);
    return getHTML(ctx, header);
  };
  if (auto footer = render("_footer")) texts.footer = footer->html;
  if (auto home = render("_home")) {
    texts.home = home->html;
    texts.homeDescription = home->description;
  }
  return texts;
}

}  // namespace davsite::page
