#include "internal/keeping.h"

#include <algorithm>

#include "components/images/helpers.h"

namespace davsite::images {

bool Linked(const Options& effective) {
  if (effective.Height != 0 || effective.Quality != 0) return false;
  return effective.Width == 0 || std::ranges::find(kSourceSetWidths, effective.Width) != kSourceSetWidths.end();
}

std::int64_t Keeping::ExpiryFor(const platform::fnv::Hash128::State& source, const Options& effective,
                                Clock::time_point now) {
  if (Linked(effective)) return kRenditionTTL;
  const auto free = [now](Slots& slots) {
    return std::ranges::find_if(slots, [now](Clock::time_point until) { return until <= now; });
  };
  std::lock_guard lock(mu_);
  auto it = sources_.find(source);
  if (it == sources_.end()) {
    if (sources_.size() >= kMaxSources) {
      // Emptied only when nothing in it still holds a slot: dropping a source that does
      // would let it keep another kOthersPerSource at once. The last expiry in it says
      // when that is, so the table is walked once per filling.
      if (now < fullUntil_) return 0;
      fullUntil_ = now;
      for (const auto& [state, slots] : sources_) fullUntil_ = std::max(fullUntil_, *std::ranges::max_element(slots));
      if (now < fullUntil_) return 0;
      sources_.clear();
    }
    it = sources_.try_emplace(source).first;
  }
  auto slot = free(it->second);
  if (slot == it->second.end()) return 0;
  *slot = now + std::chrono::seconds(kOtherTTL);
  return kOtherTTL;
}

}  // namespace davsite::images
