/*
 * Streams each part's length and then its bytes, in order, through one stack-held XXH3 state to
 * make a 128-bit key.
 */
#include "platform/memo.h"

#define XXH_STATIC_LINKING_ONLY  // XXH3_state_t on the stack
#include <xxhash.h>

namespace davsite::platform {

Fingerprint Fingerprint::Of(std::initializer_list<std::string_view> parts) {
  XXH3_state_t state;
  XXH3_128bits_reset(&state);
  for (std::string_view part : parts) {
    const std::uint64_t size = part.size();
    // Hashed in the host's byte order, so fingerprints differ between little- and big-endian
    // machines.
    XXH3_128bits_update(&state, &size, sizeof size);
    XXH3_128bits_update(&state, part.data(), part.size());
  }
  const XXH128_hash_t sum = XXH3_128bits_digest(&state);
  return {sum.low64, sum.high64};
}

}  // namespace davsite::platform
