// Helpers shared by the libFuzzer targets: a check that aborts with its text (so libFuzzer
// reports a crash and keeps the input), a reader that splits one input into parts, and a
// log sink that insists on one line per record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/log.h"

#define FUZZ_CHECK(cond)                                                            \
  do {                                                                              \
    if (!(cond)) {                                                                  \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
      std::abort();                                                                 \
    }                                                                               \
  } while (0)

namespace fuzzsupport {

// Reads one input as a sequence of parts: a byte, or the text up to the next separator
// byte (the last part takes the rest).
class Parts {
 public:
  Parts(const uint8_t* data, size_t size) : rest_(reinterpret_cast<const char*>(data), size) {}
  uint8_t Byte() {
    if (rest_.empty()) return 0;
    const auto b = static_cast<uint8_t>(rest_.front());
    rest_.remove_prefix(1);
    return b;
  }
  std::string_view Until(char sep) {
    const auto at = rest_.find(sep);
    std::string_view part = rest_.substr(0, at);
    rest_.remove_prefix(at == std::string_view::npos ? rest_.size() : at + 1);
    return part;
  }
  std::string_view Rest() {
    std::string_view part = rest_;
    rest_ = {};
    return part;
  }

 private:
  std::string_view rest_;
};

// True when text has no control byte, DEL or non-ASCII byte: safe as a header value.
inline bool PrintableASCII(std::string_view text) {
  for (unsigned char c : text) {
    if (c < 0x20 || c >= 0x7f) return false;
  }
  return true;
}

// Routes the log to a sink that fails on a record spread over several lines (a newline in
// a logged value that reached the output unescaped), and otherwise drops it.
inline void CheckLogLines() {
  static const bool once = [] {
    davsite::platform::log::SetLevel(davsite::platform::log::Level::Debug);
    davsite::platform::log::SetSink([](std::string_view record) {
      if (!record.empty() && record.back() == '\n') record.remove_suffix(1);
      FUZZ_CHECK(record.find('\n') == std::string_view::npos);
      FUZZ_CHECK(record.find('\r') == std::string_view::npos);
    });
    return true;
  }();
  (void)once;
}

}  // namespace fuzzsupport
