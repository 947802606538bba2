/*
 * While a Recording lives it is its thread's log tap, and the lines it is handed gather in a
 * Recorded, which Replay later gives back to the log whole.
 */
#include "internal/recording.h"

#include <string>

namespace davsite::answers {

std::size_t Recorded::Bytes() const {
  // Capacity counts rather than length, because reserved room is held too.
  std::size_t bytes = lines_.capacity() * sizeof(platform::log::TappedLine);
  for (const auto& l : lines_) bytes += l.text.capacity();
  return bytes;
}

Recording::Recording() : outer_(platform::log::SetThreadTap(this)) {}

Recording::~Recording() {
  // The lines go straight to the outer tap's Keep and not through the log, so nesting does not
  // write them twice.
  platform::log::SetThreadTap(outer_);
  if (outer_ == nullptr) return;
  for (const auto& l : kept_.lines_) outer_->Keep(l.stdout_lines, l.level, l.text);
}

void Recording::Keep(bool stdout_lines, platform::log::Level level, std::string_view text) {
  kept_.lines_.push_back({stdout_lines, level, std::string(text)});
}

void Replay(const Recorded& recorded) { platform::log::WriteAgain(recorded.lines_); }

}  // namespace davsite::answers
