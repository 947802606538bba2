// Recording: the log records and standard-output lines a page's making wrote, kept with its
// answer so that an answer given again writes the same lines again (Replay).
//
// Thread-safety: a Recording is bound to the thread that made it; destroy it on that thread.
// A Recorded is a value, safe to read from many threads.
#pragma once
#ifndef DAVSITE_INTERNAL_DAVSITE_HANDLERS_ANSWERS
#error "internal to davsite_handlers_answers: include it from the module's own sources only"
#endif

#include <cstddef>
#include <string_view>
#include <vector>

#include "platform/log.h"

namespace davsite::answers {

// The lines a computation wrote: its records (without their time, which a replay sets
// anew) and its lines on standard output, in the order written.
class Recorded {
 public:
  bool Empty() const { return lines_.empty(); }
  // Bytes held, for the bound of whoever keeps the recording.
  std::size_t Bytes() const;

 private:
  friend class Recording;
  friend void Replay(const Recorded& recorded);
  std::vector<platform::log::TappedLine> lines_;
};

// Keeps every record and standard-output line the calling thread writes while it lives.
// Records below the level are neither written nor kept. Recordings nest: when one ends, what
// it kept is also kept by the tap it began inside.
class Recording final : public platform::log::Tap {
 public:
  Recording();
  ~Recording();
  Recording(const Recording&) = delete;
  Recording& operator=(const Recording&) = delete;
  // Returns what was kept so far.
  const Recorded& Kept() const { return kept_; }

  void Keep(bool stdout_lines, platform::log::Level level, std::string_view text) override;

 private:
  Recorded kept_;
  platform::log::Tap* outer_;
};

// Writes every line of recorded again, in order: records with the current time (and to the
// log's sink, when one is set), standard-output lines as they were.
void Replay(const Recorded& recorded);

}  // namespace davsite::answers
