#include "components/images/sources.h"

#include <fmt/format.h>

#include <charconv>

#include "filesystem/fs.h"

namespace davsite::images {
namespace {

bool parseHex64(std::string_view text, std::uint64_t& out) {
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), out, 16);
  return ec == std::errc() && ptr == text.data() + text.size();
}

bool parseSide(std::string_view text, int& out) {
  if (text.empty() || text[0] == '+' || text[0] == '-') return false;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && ptr == text.data() + text.size() && out >= 1;
}

}  // namespace

std::string SourceID::Key() const { return fmt::format("imgsrc:{:016x}{:016x}", fingerprint.hi, fingerprint.lo); }

std::optional<SourceID> IdentifySource(std::string_view path, const filesystem::BasicFileInfo* info) {
  if (info == nullptr) return std::nullopt;
  const platform::Time mtime = info->ModTime();
  if (mtime.IsZero()) return std::nullopt;
  const std::string size = std::to_string(info->Size());
  const std::string time = fmt::format("{}.{:09}{:+}", mtime.unix_seconds, mtime.nanos, mtime.offset_seconds);
  return SourceID{platform::Fingerprint::Of({path, size, time}), info->Size()};
}

std::string EncodeSourceDigest(const SourceDigest& d) {
  return fmt::format("{:016x}{:016x}:{}:{}", d.state.hi, d.state.lo, d.width, d.height);
}

std::optional<SourceDigest> DecodeSourceDigest(std::string_view text) {
  if (text.size() < 36 || text[32] != ':') return std::nullopt;
  SourceDigest d;
  if (!parseHex64(text.substr(0, 16), d.state.hi) || !parseHex64(text.substr(16, 16), d.state.lo)) return std::nullopt;
  const std::string_view sides = text.substr(33);
  const auto colon = sides.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  if (!parseSide(sides.substr(0, colon), d.width) || !parseSide(sides.substr(colon + 1), d.height)) return std::nullopt;
  return d;
}

std::optional<SourceDigest> Sources::Find(const SourceID& id) const {
  std::lock_guard lock(mu_);
  if (auto it = known_.find(id.fingerprint); it != known_.end()) return it->second;
  return std::nullopt;
}

void Sources::Remember(const SourceID& id, const SourceDigest& d) {
  std::lock_guard lock(mu_);
  if (known_.size() >= kMaxEntries && !known_.contains(id.fingerprint)) known_.clear();
  known_.insert_or_assign(id.fingerprint, d);
}

}  // namespace davsite::images
