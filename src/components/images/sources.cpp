/*
 * Names a version of a source by a fingerprint of its metadata, and converts its description to
 * text and back. IdentifySource makes the SourceID under which Find and Remember use the
 * in-process table, while Key gives the same fingerprint as a string. EncodeSourceDigest and
 * DecodeSourceDigest must agree on the order of the six fields; text that does not parse in full
 * gives no description rather than a partial one.
 */
#include "internal/sources.h"

#include <fmt/format.h>

#include <charconv>
#include <vector>

#include "filesystem/fs.h"
#include "platform/strings.h"

namespace davsite::images {
namespace {

bool parseHex64(std::string_view text, std::uint64_t& out) {
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), out, 16);
  return ec == std::errc() && ptr == text.data() + text.size();
}

// Reads a decimal of at least min, without sign.
template <class Int>
bool parseCount(std::string_view text, Int& out, Int min) {
  // from_chars reads a minus for signed types, so "-0" would otherwise pass as 0.
  if (text.empty() || text[0] == '+' || text[0] == '-') return false;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && ptr == text.data() + text.size() && out >= min;
}

}  // namespace

std::string SourceID::Key() const { return fmt::format("imgsrc:{:016x}{:016x}", fingerprint.hi, fingerprint.lo); }

std::optional<SourceID> IdentifySource(std::string_view path, const filesystem::BasicFileInfo* info) {
  if (info == nullptr) return std::nullopt;
  const platform::Time mtime = info->ModTime();
  if (mtime.IsZero()) return std::nullopt;
  const std::string size = std::to_string(info->Size());
  // The nanoseconds are padded to nine digits: 5 s and 7 ns at offset 0 give "5.000000007+0". The
  // offset is part of the name, so the same instant given with another offset names another
  // version.
  const std::string time = fmt::format("{}.{:09}{:+}", mtime.unix_seconds, mtime.nanos, mtime.offset_seconds);
  return SourceID{platform::Fingerprint::Of({path, size, time}), info->Size()};
}

std::string EncodeSourceDigest(const SourceDigest& d) {
  const imaging::Header& h = d.header;
  return fmt::format("{:016x}{:016x}:{}:{}:{}:{}:{}", d.state.hi, d.state.lo, h.width, h.height,
                     h.format == imaging::Format::kPng ? "png" : "jpeg", h.whole ? 1 : 0, h.decoderBytes);
}

std::optional<SourceDigest> DecodeSourceDigest(std::string_view text) {
  const std::vector<std::string_view> f = platform::Split(text, ':');
  // Exactly 32 characters split into two halves of 16 hex digits, each of which fits 64 bits, and
  // keep both substr calls in range.
  if (f.size() != 6 || f[0].size() != 32) return std::nullopt;
  SourceDigest d;
  imaging::Header& h = d.header;
  int whole = 0;
  if (!parseHex64(f[0].substr(0, 16), d.state.hi) || !parseHex64(f[0].substr(16), d.state.lo) ||
      !parseCount(f[1], h.width, 1) || !parseCount(f[2], h.height, 1) || !parseCount(f[4], whole, 0) || whole > 1 ||
      !parseCount<std::int64_t>(f[5], h.decoderBytes, 0)) {
    return std::nullopt;
  }
  if (f[3] == "jpeg") {
    h.format = imaging::Format::kJpeg;
  } else if (f[3] == "png") {
    h.format = imaging::Format::kPng;
  } else {
    return std::nullopt;
  }
  h.whole = whole == 1;
  return d;
}

std::optional<SourceDigest> Sources::Find(const SourceID& id, std::uint64_t epoch) const {
  const auto known = known_.Find(id.fingerprint);
  // An entry of another epoch counts as unknown but is not removed here; Remember replaces it once
  // the source is described again.
  if (known && known->epoch == epoch) return known->digest;
  return std::nullopt;
}

void Sources::Remember(const SourceID& id, const SourceDigest& d, std::uint64_t epoch) {
  known_.Put(id.fingerprint, Known{d, epoch}, sizeof(Known));
}

}  // namespace davsite::images
