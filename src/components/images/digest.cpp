/*
 * Derives a rendition's key text in two stages: an FNV-128 state after the source bytes, then the
 * options hashed on from that state. Since the state can be saved and resumed, one pass over a
 * source serves many combinations of options.
 */
#include "internal/digest.h"

#include "components/images/images.h"
#include "platform/base64.h"

namespace davsite::images {

platform::fnv::Hash128::State DigestMemo::After(std::string_view file) {
  const auto key = platform::Fingerprint::Of({file});
  if (auto state = seen_.Find(key)) return *state;
  platform::fnv::Hash128 h;
  h.Write(file);
  const auto state = h.Save();
  seen_.Put(key, state, sizeof state);
  return state;
}

platform::fnv::Hash128::State stateAfter(std::string_view file, DigestMemo* memo) {
  // The memo only saves time: the state is the same with or without it, so a null memo is allowed.
  if (memo != nullptr && file.size() >= DigestMemo::kMinBytes) return memo->After(file);
  platform::fnv::Hash128 h;
  h.Write(file);
  return h.Save();
}

std::string digestTextAfter(platform::fnv::Hash128::State after, const Options& options) {
  auto h = platform::fnv::Hash128::Resume(after);
  // The order and width of these integers are part of the key; changing either would orphan
  // renditions already stored.
  h.WriteInt64LE(options.Height);
  h.WriteInt64LE(options.Width);
  h.WriteInt64LE(options.Quality);
  // JPEG keys are the digest of the bytes and the three numbers alone, as they always were;
  // another format adds its name.
  if (options.Format != imaging::OutputFormat::kJpeg) h.Write(imaging::NameOf(options.Format));
  const auto sum = h.Sum();
  return platform::base64::Encode(std::string_view(reinterpret_cast<const char*>(sum.data()), sum.size()),
                                  platform::base64::Alphabet::Standard, false);
}

std::string digestText(std::string_view file, const Options& options, DigestMemo* memo) {
  return digestTextAfter(stateAfter(file, memo), options);
}

}  // namespace davsite::images
