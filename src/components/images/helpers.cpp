#include "components/images/helpers.h"

#include <array>
#include <memory>

#include <fmt/core.h>
#include <libdeflate.h>

#include "platform/base64.h"

namespace davsite::images {
namespace {

// Level 9, the highest of the classic zlib scale. libdeflate's levels 10 to 12 compress
// paths a few bytes shorter but cost about 30 us per identifier, which a home page of
// twenty tiles pays on every request.
constexpr int kCompressionLevel = 9;

struct CompressorFree {
  void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};
struct DecompressorFree {
  void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

// Each thread keeps one compressor and one decompressor: both are costly to allocate and
// hold no data between calls.
libdeflate_compressor* compressor() {
  thread_local std::unique_ptr<libdeflate_compressor, CompressorFree> c(libdeflate_alloc_compressor(kCompressionLevel));
  return c.get();
}

libdeflate_decompressor* decompressor() {
  thread_local std::unique_ptr<libdeflate_decompressor, DecompressorFree> d(libdeflate_alloc_decompressor());
  return d.get();
}

}  // namespace

platform::Result<std::string> UIDFromPath(std::string_view path) {
  libdeflate_compressor* c = compressor();
  if (c == nullptr) return std::unexpected(platform::New("deflate: could not allocate compressor"));
  std::string compressed(libdeflate_deflate_compress_bound(c, path.size()), '\0');
  const std::size_t n = libdeflate_deflate_compress(c, path.data(), path.size(), compressed.data(), compressed.size());
  if (n == 0) return std::unexpected(platform::New("deflate: compression failed"));
  compressed.resize(n);
  return platform::base64::Encode(compressed, platform::base64::Alphabet::URL, false);
}

platform::Result<std::string> URLFromPath(std::string_view path) {
  auto uid = UIDFromPath(path);
  if (!uid) return std::unexpected(uid.error());
  return "/images/" + *uid;
}

platform::Result<std::string> PathFromUID(std::string_view uid) {
  auto compressed = platform::base64::Decode(uid, platform::base64::Alphabet::URL, false);
  if (!compressed) return std::unexpected(compressed.error());
  libdeflate_decompressor* d = decompressor();
  if (d == nullptr) return std::unexpected(platform::New("deflate: could not allocate decompressor"));
  std::string out(kMaxPathLength, '\0');
  std::size_t in_used = 0;
  std::size_t out_len = 0;
  switch (libdeflate_deflate_decompress_ex(d, compressed->data(), compressed->size(), out.data(), out.size(), &in_used,
                                           &out_len)) {
    case LIBDEFLATE_SUCCESS: out.resize(out_len); return out;
    case LIBDEFLATE_INSUFFICIENT_SPACE:
      return std::unexpected(
          platform::Errorf("deflate: corrupt input: inflated path longer than {} bytes", kMaxPathLength));
    default: return std::unexpected(platform::New("deflate: corrupt or truncated input"));
  }
}

std::string SourceSet(std::string_view src) {
  // What follows each copy of src, from "?w=100 100w, " to the last "?w=2100 2100w".
  static const std::array<std::string, kSourceSetWidths.size()> kSuffixes = [] {
    std::array<std::string, kSourceSetWidths.size()> suffixes;
    for (std::size_t i = 0; i < suffixes.size(); ++i) {
      suffixes[i] = fmt::format("?w={0} {0}w", kSourceSetWidths[i]) + (i + 1 == suffixes.size() ? "" : ", ");
    }
    return suffixes;
  }();
  std::size_t size = 20 * src.size();
  for (const std::string& suffix : kSuffixes) size += suffix.size();
  std::string out;
  out.reserve(size);
  for (const std::string& suffix : kSuffixes) {
    out.append(src);
    out.append(suffix);
  }
  return out;
}

}  // namespace davsite::images
