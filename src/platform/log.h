// The process-wide structured logger.
//
// Each record is one text line on standard error:
//   2026/12/21 08:48:00 INFO request method=GET path=/about duration=1.5ms
// local date and time, the level in capitals, the message, then each attribute as
// key=value. In the JSON format each record is one object on a line instead, with the same
// names: {"time":"2026-12-21T08:48:00+01:00","level":"INFO","msg":"request","method":"GET",...};
// numbers and booleans are JSON numbers and booleans, everything else (durations too) a
// string. A value that is empty or holds a space, "=", a double quote or a character that
// is not printable is written as a quoted, escaped string. Durations are written in compact
// unit form (1.5ms, 2m0s). The whole line is formatted into a buffer of the calling thread and
// queued whole on the batched writer of standard error (see line_writer.h), so records from
// different threads never interleave; a record at the error level is written out before
// Write returns. A text value
// longer than kMaxAttrBytes is cut there, with a note of its full length.
//
// Thread-safety: every function may be called from any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/errors.h"

namespace davsite::platform::log {

// The longest text value written whole into a record.
inline constexpr std::size_t kMaxAttrBytes = 1024;

enum class Level : int { Debug = -4, Info = 0, Warn = 4, Error = 8 };

// How records are written: key=value text lines, or one JSON object per line.
enum class Format { Text, Json };

// Parses a level name as LOG_LEVEL gives it: "debug", "info", "warn" or "error" (any case).
Result<Level> ParseLevel(std::string_view name);
// Parses a format name as LOG_FORMAT gives it: "text" or "json" (any case).
Result<Format> ParseFormat(std::string_view name);

// One attribute of a record. The value is kept as text, with a flag telling whether it may
// need quoting (free text) or is known to be safe (numbers, durations).
struct Attr {
  Attr(std::string_view k, std::string_view v);
  Attr(std::string_view k, const char* v) : Attr(k, std::string_view(v)) {}
  Attr(std::string_view k, const std::string& v) : Attr(k, std::string_view(v)) {}
  Attr(std::string_view k, const error& err);
  Attr(std::string_view k, std::int64_t v);
  Attr(std::string_view k, int v) : Attr(k, static_cast<std::int64_t>(v)) {}
  Attr(std::string_view k, std::uint64_t v);
  Attr(std::string_view k, bool v);
  Attr(std::string_view k, std::chrono::nanoseconds d);
  // A list of texts, written as "[a b c]".
  Attr(std::string_view k, const std::vector<std::string>& list);

  std::string key;
  std::string value;
  bool free_text = true;
};

// Sets the process-wide minimum level (records below it are dropped).
void SetLevel(Level level);
// Returns the current minimum level.
Level GetLevel();
// Returns true iff a record of this level would be written. One relaxed load: callers on
// hot paths test it before they build the record's attributes.
inline bool Enabled(Level level);
// Sets the format of the records written from now on (default Text). Call before threads
// that log start.
void SetFormat(Format format);

// Replaces the destination of the records (default: the batched writer of standard error).
// Meant for tests; the sink receives each complete line, line feed included.
void SetSink(std::function<void(std::string_view)> sink);

// Writes one record.
void Write(Level level, std::string_view msg, std::span<const Attr> attrs);
inline void Write(Level level, std::string_view msg, std::initializer_list<Attr> attrs = {}) {
  Write(level, msg, std::span<const Attr>(attrs.begin(), attrs.size()));
}
inline void Debug(std::string_view msg, std::initializer_list<Attr> attrs = {}) { Write(Level::Debug, msg, attrs); }
inline void Info(std::string_view msg, std::initializer_list<Attr> attrs = {}) { Write(Level::Info, msg, attrs); }
inline void Warn(std::string_view msg, std::initializer_list<Attr> attrs = {}) { Write(Level::Warn, msg, attrs); }
inline void Error(std::string_view msg, std::initializer_list<Attr> attrs = {}) { Write(Level::Error, msg, attrs); }

namespace internal {
extern std::atomic<int> g_level;
}
inline bool Enabled(Level level) {
  return static_cast<int>(level) >= internal::g_level.load(std::memory_order_relaxed);
}

// Logs a run of the same failure once: the first failure of a run at the error level, the
// rest at debug (they would only repeat it), and, when `recovered` is not empty, the first
// success after a run once at the info level.
//
// Thread-safety: Failed and Succeeded may be called from any thread.
class FailureRun {
 public:
  FailureRun(std::string failed, std::string recovered)
      : failed_(std::move(failed)), recovered_(std::move(recovered)) {}
  // Writes the failure record with attrs.
  void Failed(std::initializer_list<Attr> attrs);
  // Ends a run of failures, if one is going on.
  void Succeeded();

 private:
  const std::string failed_;
  const std::string recovered_;
  std::atomic<bool> failing_{false};
};

// Writes lines (each ending in a line feed) to standard output, queued whole on its batched
// writer, when level is enabled; a Tap on this thread receives them too.
void Stdout(std::string_view lines, Level level = Level::Info);

// A line as a Tap receives it: a record from its level on, without its time, line feed
// included, or lines written to standard output.
struct TappedLine {
  bool stdout_lines;  // lines on standard output, else a record
  Level level;
  std::string text;
};

// Receives what the calling thread writes while it is installed (SetThreadTap), so that a
// computation whose result is reused can write the same lines again (WriteAgain). Records
// below the level are neither written nor passed on; what other threads write is not seen.
class Tap {
 public:
  virtual void Keep(bool stdout_lines, Level level, std::string_view text) = 0;

 protected:
  ~Tap() = default;
};

// Makes tap (nullptr: none) receive what the calling thread writes from now on; returns the
// tap it replaces.
Tap* SetThreadTap(Tap* tap);

// Writes lines a Tap received again, in order: records with the current time (and to the
// sink, when one is set), standard-output lines as they were. What is below the level now
// is dropped; the rest reaches the calling thread's tap too.
void WriteAgain(std::span<const TappedLine> lines);

// Formats a duration the compact way ("0s", "850ns", "12.5µs", "1.5ms", "3.2s", "1h2m0s").
std::string FormatDuration(std::chrono::nanoseconds d);
// Formats one record line, in the current format, without writing it; `when` is the local
// wall-clock time.
std::string FormatRecord(std::chrono::system_clock::time_point when, Level level, std::string_view msg,
                         std::initializer_list<Attr> attrs);
// Returns the text as written in a record: unchanged when safe, else quoted and escaped.
std::string QuoteIfNeeded(std::string_view text);

}  // namespace davsite::platform::log
