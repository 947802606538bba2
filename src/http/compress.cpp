#include "http/compress.h"

#include <memory>
#include <optional>
#include <string>

#include "http/buffered_response.h"
#include "http/conditional.h"
#include "internal/sniff.h"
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

void finish(State& state, BufferedResponse& c, ResponseWriter& w, const Request& r) {
  if (!c.Written()) {
    w.Headers() = std::move(c.Headers());  // a handler that only set headers
    return;
  }
  Header h = c.Sent();
  const std::string_view body = c.Body();
  const int status = c.Code();
  const bool produced = h.Has("Etag") || h.Has("Content-Encoding") || h.Has("Content-Range");
  if (produced || body.empty() || (status != 200 && status < 400)) {
    Forward(w, std::move(h), status, c.TakeBody());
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
  // The fingerprint of the body keys its coded forms and makes its tag; an answer that needs
  // neither (an error sent as it is) is not hashed.
  std::optional<Fingerprint> key;
  const auto keyOf = [&]() -> const Fingerprint& {
    if (!key) key = c.BodyDigest() ? *c.BodyDigest() : Fingerprint::Of({body});
    return *key;
  };
  Coded form;
  if (coding != Coding::Identity) {
    form = codedForm(state, keyOf(), coding, body);
    if (form == nullptr || form->size() >= body.size()) coding = Coding::Identity;
  }
  if (status == 200) {
    const std::string etag = CodedETag(ETagOf(keyOf()), coding);
    h.Set("Etag", etag);
    if (IfMatchFails(r, etag)) {
      w.Headers() = std::move(h);
      Error(w, "412 precondition failed", 412);
      return;
    }
    if (NotModifiedSince(r, etag)) {
      w.Headers() = std::move(h);
      http::NotModified(w);
      return;
    }
  }
  if (coding == Coding::Identity) {
    Forward(w, std::move(h), status, c.TakeBody());
    return;
  }
  h.Set("Content-Encoding", CodingName(coding));
  if (h.Has("Content-Length")) h.Set("Content-Length", std::to_string(form->size()));
  Forward(w, std::move(h), status, SharedBody{*form, form});
}

}  // namespace

Middleware Compress(CompressOptions options) {
  auto state = std::make_shared<State>(options);
  return [state](Handler next) -> Handler {
    return [state, next = std::move(next)](ResponseWriter& w, Request& r) {
      // The answer is collected, the headers set before it included, and passed on once
      // the coded form is known.
      BufferedResponse c;
      c.Headers() = std::move(w.Headers());
      next(c, r);
      finish(*state, c, w, r);
    };
  };
}

}  // namespace davsite::platform::http
