/*
 * Remembers the title of each file version in two layers. The in-process memo is keyed by a
 * fingerprint of path, size and time, while Valkey is keyed by path alone and carries the version
 * inside the value. A lookup tries the memo, then Valkey, and copies a decoded Valkey hit into the
 * memo; storing writes both.
 */
#include "components/page/titles.h"

#include <fmt/format.h>

#include "valkey/client.h"

namespace davsite::page {
namespace {

// The version as it stands in front of a stored title: "<size> <seconds>.<nanos>\n".
std::string versionLine(const FileVersion& version) {
  // Size 120 at 1700000000 s and 5 ns gives "120 1700000000.000000005\n"; the newline keeps a
  // shorter number from matching the start of a longer one.
  return fmt::format("{} {}.{:09}\n", version.size, version.modTime.unix_seconds, version.modTime.nanos);
}

platform::Fingerprint keyOf(const FileVersion& version) {
  return platform::Fingerprint::Of({version.path, versionLine(version)});
}

std::string valkeyKey(const FileVersion& version) { return std::string(kTitlePrefix).append(version.path); }

}  // namespace

Titles::Titles(std::shared_ptr<valkey::Client> valkey)
    : valkey_(std::move(valkey)), known_(std::make_unique<platform::Memo<FoundTitle>>(kEntries, kBytes)) {}

std::string Titles::Encode(const FileVersion& version, const FoundTitle& title) {
  // "=" and the title, or "!" for a text without a title line.
  return versionLine(version).append(title ? "=" + *title : "!");
}

std::optional<FoundTitle> Titles::Decode(const FileVersion& version, std::string_view stored) {
  const std::string line = versionLine(version);
  if (!stored.starts_with(line)) return std::nullopt;
  stored.remove_prefix(line.size());
  // The outer optional is set and the inner one empty: known to have no title, unlike nullopt,
  // which sends the caller to the text.
  if (stored == "!") return FoundTitle{};
  if (!stored.starts_with('=')) return std::nullopt;
  return FoundTitle{std::string(stored.substr(1))};
}

std::optional<FoundTitle> Titles::Find(const platform::Context& ctx, const FileVersion& version) const {
  const auto key = keyOf(version);
  if (auto known = known_->Find(key)) return known;
  if (!valkey_) return std::nullopt;
  auto got = valkey_->Get(ctx, valkeyKey(version));
  if (!got || !*got) return std::nullopt;
  auto title = Decode(version, **got);
  // The entry's cost is title plus path bytes, so an absent title still counts.
  if (title) known_->Put(key, *title, title->value_or("").size() + version.path.size());
  return title;
}

void Titles::Remember(const platform::Context& ctx, const FileVersion& version, std::size_t textBytes,
                      const FoundTitle& title) const {
  if (version.size < 0 || textBytes != static_cast<std::uint64_t>(version.size)) return;
  known_->Put(keyOf(version), title, title.value_or("").size() + version.path.size());
  if (valkey_) (void)valkey_->Set(ctx, valkeyKey(version), Encode(version, title), kTitleTTLSeconds);
}

}  // namespace davsite::page
