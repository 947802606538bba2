#include "components/images/digest.h"

#include <xxhash.h>

#include "components/images/images.h"
#include "platform/base64.h"

namespace davsite::images {

platform::fnv::Hash128::State DigestMemo::After(std::string_view file) {
  const XXH128_hash_t fp = XXH3_128bits(file.data(), file.size());
  const Key key{fp.low64, fp.high64, file.size()};
  {
    std::lock_guard lock(mu_);
    if (auto it = seen_.find(key); it != seen_.end()) return it->second;
  }
  platform::fnv::Hash128 h;
  h.Write(file);
  const auto state = h.Save();
  std::lock_guard lock(mu_);
  if (seen_.size() >= kMaxEntries) seen_.clear();
  seen_.emplace(key, state);
  return state;
}

std::string digestText(std::string_view file, const Options& options, DigestMemo* memo) {
  platform::fnv::Hash128 h;
  if (memo != nullptr && file.size() >= DigestMemo::kMinBytes) {
    h = platform::fnv::Hash128::Resume(memo->After(file));
  } else {
    h.Write(file);
  }
  h.WriteInt64LE(options.Height);
  h.WriteInt64LE(options.Width);
  h.WriteInt64LE(options.Quality);
  const auto sum = h.Sum();
  return platform::base64::Encode(std::string_view(reinterpret_cast<const char*>(sum.data()), sum.size()),
                                  platform::base64::Alphabet::Standard, false);
}

}  // namespace davsite::images
