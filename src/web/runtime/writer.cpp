#include "web/runtime/writer.h"

namespace davsite::runtime {

BufferedWriter::BufferedWriter(Writer& sink) : sink_(sink) { buf_.reserve(kSize); }

platform::error BufferedWriter::Write(std::string_view data) {
  if (err_) return err_;
  while (data.size() > kSize - buf_.size()) {
    if (buf_.empty()) {
      // Nothing pending: a write larger than the buffer goes straight to the sink.
      err_ = sink_.Write(data);
      return err_;
    }
    const std::size_t n = kSize - buf_.size();
    buf_.append(data.substr(0, n));
    data.remove_prefix(n);
    if (auto err = Flush()) return err;
  }
  buf_.append(data);
  return nullptr;
}

platform::error BufferedWriter::Flush() {
  if (err_) return err_;
  if (buf_.empty()) return nullptr;
  err_ = sink_.Write(buf_);
  buf_.clear();
  return err_;
}

}  // namespace davsite::runtime
