// Keeping decides how long Valkey keeps a rendition that was just made, so that requests
// with arbitrary parameters cannot fill Valkey and push the content cache out of it.
//
// The renditions the site links (a source-set width or none, no height, the default
// quality; in the canonical form of canonicalOptions) are kept kRenditionTTL, as every
// rendition used to be: there are at most 21 of them per source. Any other rendition is
// kept kOtherTTL, and only while fewer than kOthersPerSource others of the same source
// bytes are kept by this process; past that it is made and sent but not stored. Each
// source has that many slots, a slot being taken until the expiry of the rendition stored
// in it. The slots of at most kMaxSources sources are tracked; when the table is full and
// none of its sources has a slot in use, it is emptied, else further sources keep no
// others until it frees up.
//
// Thread-safety: safe for concurrent use.
#pragma once
#ifndef DAVSITE_INTERNAL_DAVSITE_COMPONENTS_IMAGES
#error "internal to davsite_components_images: include it from the module's own sources only"
#endif

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <unordered_map>

#include "components/images/images.h"
#include "platform/fnv.h"

namespace davsite::images {

// Returns true when the site's own pages link the rendition of the canonical options
// effective (canonicalOptions).
bool Linked(const Options& effective);

class Keeping {
 public:
  using Clock = std::chrono::steady_clock;
  // Expiry, in seconds, of a rendition the site does not link.
  static constexpr std::int64_t kOtherTTL = 3600;
  // Renditions the site does not link kept at once per source.
  static constexpr std::size_t kOthersPerSource = 16;
  // Sources whose slots are tracked at most.
  static constexpr std::size_t kMaxSources = 4096;

  // Returns the expiry in seconds to store the new rendition of the source (named by the
  // digest state after its bytes) for the canonical options effective with, or 0 when it
  // is not to be stored. A positive answer for another rendition takes one of the source's
  // slots until then.
  std::int64_t ExpiryFor(const platform::fnv::Hash128::State& source, const Options& effective,
                         Clock::time_point now = Clock::now());

 private:
  struct StateHash {
    std::size_t operator()(const platform::fnv::Hash128::State& s) const { return s.lo ^ (s.hi * 31); }
  };
  using Slots = std::array<Clock::time_point, kOthersPerSource>;  // until when each is taken
  std::mutex mu_;
  std::unordered_map<platform::fnv::Hash128::State, Slots, StateHash> sources_;
  Clock::time_point fullUntil_{};  // while the table is full: no slot frees before this
};

}  // namespace davsite::images
