/*
 * Gathers small writes in a buffer of kSize bytes before passing them to the sink. The first sink
 * failure stays in state_, and later Write and Flush calls return it without touching the sink.
 */
#include "web/runtime/writer.h"

namespace davsite::runtime {

BufferedWriter::BufferedWriter(Writer& sink) : sink_(sink) { buf_.reserve(kSize); }

platform::Status BufferedWriter::Write(std::string_view data) {
  if (!state_) return state_;
  // With 10 bytes free and 25 to write, 10 fill the buffer and are flushed, and the other 15 go
  // round again. An exact fit stays buffered.
  while (data.size() > kSize - buf_.size()) {
    if (buf_.empty()) {
      // Nothing pending: a write larger than the buffer goes straight to the sink.
      state_ = sink_.Write(data);
      return state_;
    }
    const std::size_t n = kSize - buf_.size();
    buf_.append(data.substr(0, n));
    data.remove_prefix(n);
    if (auto flushed = Flush(); !flushed) return flushed;
  }
  buf_.append(data);
  return platform::Ok();
}

platform::Status BufferedWriter::Flush() {
  if (!state_) return state_;
  if (buf_.empty()) return platform::Ok();
  state_ = sink_.Write(buf_);
  buf_.clear();
  return state_;
}

}  // namespace davsite::runtime
