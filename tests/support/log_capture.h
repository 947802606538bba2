// LogCapture: collects the records of the process-wide logger while it is in scope (at
// debug level), and lets a test find records by message or by any text, and wait until a
// given record has been written.
//
// Thread-safety: records may arrive from any thread; all methods may be called from any
// thread. Only one LogCapture may exist at a time.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/log.h"

namespace davsite::testsupport {

class LogCapture {
 public:
  // Redirects the logger here and lowers its threshold to debug.
  LogCapture();
  // Restores the default sink and the threshold found at construction.
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // Returns the lines written so far (each without the date and time).
  std::vector<std::string> Lines() const;
  // Returns the lines whose message (after the level) starts with msg.
  std::vector<std::string> Matching(std::string_view msg) const;
  // Returns the lines that contain text anywhere (level, message or attributes).
  std::vector<std::string> Containing(std::string_view text) const;
  // Waits until at least count records with message msg exist; false after timeout.
  bool WaitFor(std::string_view msg, std::size_t count = 1,
               std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;
  // Forgets the lines collected so far.
  void Clear();

 private:
  const platform::log::Level level_;
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::vector<std::string> lines_;
};

}  // namespace davsite::testsupport
