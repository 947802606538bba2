#include "platform/http/compress.h"

#include <memory>
#include <optional>
#include <string>

#include "platform/http/conditional.h"
#include "platform/http/sniff.h"
#include "platform/memo.h"

namespace davsite::platform::http {
namespace {

using Coded = std::shared_ptr<const std::string>;

// What the coder keeps between answers: the coded forms by body and coding.
struct State {
  explicit State(const CompressOptions& o)
      : options(o), br(o.memoEntries / 2, o.memoBytes / 2), gzip(o.memoEntries / 2, o.memoBytes / 2) {}
  const CompressOptions options;
  Memo<Coded> br, gzip;
};

// Collects an answer: the status, the headers as they were when it was written, and the
// body, by reference while it is one shared piece.
class collector final : public ResponseWriter {
 public:
  explicit collector(ResponseWriter& w) : w_(w) {}

  // The headers are those of the writer collected for; what changes after the status was
  // written is replaced by the snapshot when the answer is passed on.
  Header& Headers() override { return w_.Headers(); }
  void WriteHeader(int s) override {
    if (status_ != 0) return;
    status_ = s;
    sent_ = w_.Headers();
  }
  error Write(std::string_view data) override {
    if (status_ == 0) WriteHeader(200);
    if (data.empty()) return nullptr;
    if (shared_) {
      owned_.assign(shared_->bytes);
      shared_.reset();
    }
    owned_.append(data);
    return nullptr;
  }
  error WriteShared(SharedBody body) override {
    if (status_ == 0) WriteHeader(200);
    if (body.bytes.empty()) return nullptr;
    if (!shared_ && owned_.empty()) {
      shared_ = std::move(body);
      return nullptr;
    }
    return Write(body.bytes);
  }

  bool Written() const { return status_ != 0; }
  int Status() const { return status_; }
  Header& Sent() { return sent_; }
  std::string_view Body() const { return shared_ ? shared_->bytes : std::string_view(owned_); }

  // Passes the answer on to the writer it collects for, with headers h and body as given.
  void Forward(Header h, std::optional<SharedBody> body) {
    w_.Headers() = std::move(h);
    w_.WriteHeader(status_);
    if (body) {
      (void)w_.WriteShared(std::move(*body));
    } else if (shared_) {
      (void)w_.WriteShared(std::move(*shared_));
    } else if (!owned_.empty()) {
      // The collected bytes move into a body of their own instead of being copied.
      auto bytes = std::make_shared<const std::string>(std::move(owned_));
      (void)w_.WriteShared({*bytes, bytes});
    }
  }
  // Answers 304 with headers h.
  void NotModified(Header h) {
    w_.Headers() = std::move(h);
    http::NotModified(w_);
  }

 private:
  ResponseWriter& w_;
  int status_ = 0;
  Header sent_;
  std::string owned_;
  std::optional<SharedBody> shared_;
};

// Returns the form of body coded with c, from the memo or made now (nullptr on failure).
Coded codedForm(State& state, const Fingerprint& key, Coding c, std::string_view body) {
  Memo<Coded>& memo = c == Coding::Brotli ? state.br : state.gzip;
  if (auto found = memo.Find(key)) return *found;
  auto made = Compress(c, body, state.options.effort);
  if (!made) return nullptr;
  auto form = std::make_shared<const std::string>(std::move(*made));
  memo.Put(key, form, form->capacity());
  return form;
}

void finish(State& state, collector& c, const Request& r) {
  if (!c.Written()) return;
  Header h = c.Sent();
  const std::string_view body = c.Body();
  const int status = c.Status();
  const bool produced = h.Has("Etag") || h.Has("Content-Encoding") || h.Has("Content-Range");
  if (produced || body.empty() || (status != 200 && status < 400)) {
    c.Forward(std::move(h), std::nullopt);
    return;
  }
  // The type must be that of the identity bytes, not sniffed from a coded form later.
  if (!h.Has("Content-Type")) h.Set("Content-Type", DetectContentType(body));
  const bool codable =
      Compressible(h.Get("Content-Type")) && body.size() >= kMinCompressBytes && !r.header.Has("Range");
  Coding coding = Coding::Identity;
  if (codable) {
    AddVary(h, "Accept-Encoding");
    coding = PreferredCoding(r);
  }
  const Fingerprint key = Fingerprint::Of({body});
  Coded form;
  if (coding != Coding::Identity) {
    form = codedForm(state, key, coding, body);
    if (form == nullptr || form->size() >= body.size()) coding = Coding::Identity;
  }
  if (status == 200) {
    const std::string etag = CodedETag(ETagOf(key), coding);
    h.Set("Etag", etag);
    if (NotModifiedSince(r, etag)) {
      c.NotModified(std::move(h));
      return;
    }
  }
  if (coding == Coding::Identity) {
    c.Forward(std::move(h), std::nullopt);
    return;
  }
  h.Set("Content-Encoding", CodingName(coding));
  if (h.Has("Content-Length")) h.Set("Content-Length", std::to_string(form->size()));
  c.Forward(std::move(h), SharedBody{*form, form});
}

}  // namespace

Middleware Compress(CompressOptions options) {
  auto state = std::make_shared<State>(options);
  return [state](Handler next) -> Handler {
    return [state, next = std::move(next)](ResponseWriter& w, Request& r) {
      collector c(w);
      next(c, r);
      finish(*state, c, r);
    };
  };
}

}  // namespace davsite::platform::http
