/*
 * Gathers small writes into blocks of kSize bytes for the sink and keeps the first error.
 */
#include "web/runtime/writer.h"

namespace davsite::runtime {

BufferedWriter::BufferedWriter(Writer& sink) : sink_(sink) { buf_.reserve(kSize); }

platform::Status BufferedWriter::Write(std::string_view data) {
  if (err_) return platform::Fail(err_);
  // Data that exactly fills the buffer stays pending until a later write or flush.
  while (data.size() > kSize - buf_.size()) {
    if (buf_.empty()) {
      // Nothing pending: a write larger than the buffer goes straight to the sink.
      platform::Status written = sink_.Write(data);
      err_ = platform::ErrorOf(written);
      return written;
    }
    // With 4000 bytes pending, a write of 200 adds 96, flushes, and leaves 104 buffered.
    const std::size_t n = kSize - buf_.size();
    buf_.append(data.substr(0, n));
    data.remove_prefix(n);
    if (auto flushed = Flush(); !flushed) return flushed;
  }
  buf_.append(data);
  return platform::Ok();
}

platform::Status BufferedWriter::Flush() {
  if (err_) return platform::Fail(err_);
  if (buf_.empty()) return platform::Ok();
  platform::Status written = sink_.Write(buf_);
  err_ = platform::ErrorOf(written);
  // Cleared on failure too: err_ stops any retry.
  buf_.clear();
  return written;
}

}  // namespace davsite::runtime
