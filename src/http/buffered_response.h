// BufferedResponse: the ResponseWriter the server hands to handlers. It keeps the whole
// answer until the handler returns, then the server sends head and body in one write.
//
// The body is either bytes the answer owns or, when the handler's only body piece came
// through WriteShared, a reference to that shared body: many connections then send one
// immutable copy (a stored rendition, an embedded file, a memoised page) instead of a copy
// each. Mixing Write and WriteShared falls back to copying, so the bytes are always those
// written, in order.
//
// Thread-safety: one request, one thread at a time.
#pragma once

#include <algorithm>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "http/handler.h"

namespace davsite::platform::http {

class BufferedResponse final : public ResponseWriter {
 public:
  Header& Headers() override { return header_; }
  void WriteHeader(int s) override {
    if (status_ != 0) return;
    status_ = s;
    sent_ = header_;
  }
  Status Write(std::string_view data) override {
    if (status_ == 0) WriteHeader(200);
    if (data.empty()) return Ok();
    if (shared_) own();
    // Pages arrive in small pieces; growing from a page-sized start saves most copies.
    if (owned_.empty()) owned_.reserve(std::max(kInitialBody, data.size()));
    owned_.append(data);
    return Ok();
  }
  Status WriteShared(SharedBody body) override {
    if (status_ == 0) WriteHeader(200);
    if (body.bytes.empty()) return Ok();
    if (!shared_ && owned_.empty()) {
      shared_ = true;
      body_ = std::move(body);
      return Ok();
    }
    return Write(body.bytes);
  }

  // Drops everything written so far, as if the handler had not run.
  void Reset() {
    header_ = Header();
    sent_ = Header();
    status_ = 0;
    owned_.clear();
    shared_ = false;
    body_ = SharedBody();
  }

  // The status as sent (200 when the handler wrote nothing).
  int Code() const { return status_ == 0 ? 200 : status_; }
  // Whether the handler wrote a status or a body.
  bool Written() const { return status_ != 0; }
  // The headers as they were when the status went out.
  Header& Sent() { return status_ == 0 ? header_ : sent_; }
  // The body bytes, valid while this object lives and is not written to.
  std::string_view Body() const { return shared_ ? body_.bytes : std::string_view(owned_); }
  // True when the body is a shared one held by reference.
  bool IsShared() const { return shared_; }
  // The fingerprint of the body as its maker gave it with a shared body, if it did.
  const std::optional<Fingerprint>& BodyDigest() const {
    static const std::optional<Fingerprint> kNone;
    return shared_ ? body_.digest : kNone;
  }
  // The owner of the shared body (nullptr: static storage, or no shared body).
  const void* SharedOwner() const { return shared_ ? body_.owner.get() : nullptr; }
  // The bytes of body the answer owns itself.
  std::size_t OwnedBytes() const { return owned_.size(); }
  // Hands the body over as one shared piece: the shared body as written, or the owned bytes
  // moved into a body of their own instead of being copied. Leaves the body empty.
  SharedBody TakeBody() {
    SharedBody body;
    if (shared_) {
      body = std::move(body_);
    } else if (!owned_.empty()) {
      auto bytes = std::make_shared<const std::string>(std::move(owned_));
      body = {*bytes, bytes};
    }
    owned_.clear();
    shared_ = false;
    body_ = SharedBody();
    return body;
  }

  static constexpr std::size_t kInitialBody = 64 * 1024;

 private:
  // Turns the shared body into owned bytes, so that more can be appended.
  void own() {
    owned_.reserve(std::max(kInitialBody, body_.bytes.size()));
    owned_.assign(body_.bytes);
    body_ = SharedBody();
    shared_ = false;
  }

  Header header_;
  Header sent_;
  int status_ = 0;
  std::string owned_;
  bool shared_ = false;
  SharedBody body_;
};

// Passes a collected answer on to w: headers h, then status, then body by reference (nothing
// when it is empty).
inline void Forward(ResponseWriter& w, Header h, int status, SharedBody body) {
  w.Headers() = std::move(h);
  w.WriteHeader(status);
  if (!body.bytes.empty()) (void)w.WriteShared(std::move(body));
}

}  // namespace davsite::platform::http
