// Output streams for components.
//
// A Writer is where a component's markup goes. BufferedWriter collects writes in a buffer
// of kSize bytes and passes them on to the Writer below it whenever the buffer fills and
// when it is flushed; after the first failed write every later write fails with the same
// error. Components obtain their buffer through WithBuffer, so that nested components share
// the buffer of the outermost one and the response sees few, large writes.
//
// Thread-safety: a Writer belongs to one rendering on one thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include "http/handler.h"
#include "platform/errors.h"

namespace davsite::runtime {

class Writer {
 public:
  virtual ~Writer() = default;
  // Writes all of data; returns the first error met.
  virtual platform::Status Write(std::string_view data) = 0;
};

class BufferedWriter final : public Writer {
 public:
  static constexpr std::size_t kSize = 4096;

  // REQUIRES: sink outlives the buffer.
  explicit BufferedWriter(Writer& sink);
  BufferedWriter(const BufferedWriter&) = delete;
  BufferedWriter& operator=(const BufferedWriter&) = delete;

  // Buffers data, passing full buffers on to the sink.
  platform::Status Write(std::string_view data) override;
  // Passes the buffered bytes on to the sink; writes nothing when the buffer is empty.
  platform::Status Flush();

 private:
  Writer& sink_;
  std::string buf_;      // pending bytes, never more than kSize
  platform::error err_;  // the first error of the sink, returned from then on
};

// Collects everything written in memory.
class StringWriter final : public Writer {
 public:
  platform::Status Write(std::string_view data) override {
    out.append(data);
    return platform::Ok();
  }
  std::string out;
};

// Passes writes on to an HTTP response body.
class ResponseSink final : public Writer {
 public:
  // REQUIRES: w outlives the sink.
  explicit ResponseSink(platform::http::ResponseWriter& w) : w_(w) {}
  platform::Status Write(std::string_view data) override { return w_.Write(data); }

 private:
  platform::http::ResponseWriter& w_;
};

// Runs body(BufferedWriter&) on w itself when w is a BufferedWriter; otherwise on a new
// buffer over w that is flushed when body returns, whatever the outcome. Returns body's
// error, else the flush error.
template <typename Body>
platform::Status WithBuffer(Writer& w, Body&& body) {
  if (auto* shared = dynamic_cast<BufferedWriter*>(&w)) return std::forward<Body>(body)(*shared);
  BufferedWriter own(w);
  platform::Status written = std::forward<Body>(body)(own);
  platform::Status flushed = own.Flush();
  return written.has_value() ? flushed : written;
}

}  // namespace davsite::runtime
