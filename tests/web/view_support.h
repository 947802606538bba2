// Test support for the views: a recording response writer, a recording component writer
// and a request run through the same middleware the server puts in front of the page
// handlers.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "components/translate/translate.h"
#include "http/handler.h"
#include "support/log_capture.h"
#include "templer/templer.h"
#include "web/runtime/writer.h"

namespace davsite::viewtest {

// Keeps the answer; accepts at most `limit` body bytes, then fails like a closed peer.
class FakeResponse final : public platform::http::ResponseWriter {
 public:
  platform::http::Header& Headers() override { return header; }
  void WriteHeader(int s) override {
    if (status == 0) status = s;
  }
  platform::Status Write(std::string_view data) override {
    if (status == 0) WriteHeader(200);
    ++writes;
    if (body.size() + data.size() > limit) {
      body.append(data.substr(0, limit - body.size()));
      return platform::Fail(platform::New("write: broken pipe"));
    }
    body.append(data);
    return platform::Ok();
  }

  platform::http::Header header;
  int status = 0;
  int writes = 0;
  std::string body;
  std::size_t limit = std::string::npos;
};

// A Writer that records the size of every write it receives and can fail.
class RecordingWriter final : public runtime::Writer {
 public:
  platform::Status Write(std::string_view data) override {
    if (fail) return platform::Fail(fail);
    sizes.push_back(data.size());
    out.append(data);
    return platform::Ok();
  }
  std::vector<std::size_t> sizes;
  std::string out;
  platform::error fail;
};

// The log capture of the whole test kit.
using testsupport::LogCapture;

struct RequestParts {
  std::string path;
  std::string raw_query;
  std::vector<std::pair<std::string, std::string>> headers;
};

// Runs handler behind the request-path and language middleware, as the server does.
inline FakeResponse Serve(const RequestParts& parts, platform::http::Handler handler,
                          std::size_t limit = std::string::npos) {
  static const auto translations = translate::New();
  auto chain = templer::Middleware(translations->Middleware(std::move(handler)));
  platform::http::Request r;
  r.method = "GET";
  r.path = parts.path;
  r.raw_path = parts.path;
  r.target = parts.raw_query.empty() ? parts.path : parts.path + "?" + parts.raw_query;
  r.raw_query = parts.raw_query;
  for (const auto& [k, v] : parts.headers) r.header.Add(k, v);
  r.ctx = platform::Context::Background();
  FakeResponse w;
  w.limit = limit;
  chain(w, r);
  return w;
}

// Returns the context a handler sees for a GET of path (which must carry a language).
inline platform::Context RequestContext(const std::string& path) {
  platform::Context ctx;
  Serve({path, "", {}}, [&ctx](platform::http::ResponseWriter&, platform::http::Request& r) { ctx = r.ctx; });
  return ctx;
}

}  // namespace davsite::viewtest
