// libFuzzer target: the framing of requests on a connection (request line, head fields,
// Content-Length and chunked bodies, pipelining, the end of the stream).
//
// Input: a byte choosing the limits (the server's, or small ones that the input can reach),
// a byte giving the size of the steps in which the stream arrives, then the stream. The
// stream is framed twice, whole and in steps. Checks: Put never uses more than it is
// given; a refusal is one of 400, 413, 414 and 431; a request taken has a rooted path (or
// is OPTIONS *), at most one Host, no more fields than allowed and a body within its limit;
// and the two framings give the same requests and the same ending, however the bytes were
// split (a bad head may be refused for another of its faults, or wait for the end of the
// stream).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "../common/fuzz_support.h"
#include "http/framing.h"

namespace http = davsite::platform::http;

namespace {

// What framing a stream gave: each request taken, then how it ended.
std::vector<std::string> frame(std::string_view stream, std::size_t step, const http::FrameLimits& limits) {
  std::vector<std::string> out;
  std::string pending;
  std::size_t pos = 0;
  std::size_t offered = std::string::npos;  // pending's size when the framer last saw it
  http::Framer framer(limits);
  for (;;) {
    using State = http::Framer::State;
    const State state = framer.state();
    if (state == State::more || state == State::head) {
      if (pos < stream.size()) {
        const std::size_t n = std::min(step, stream.size() - pos);
        pending.append(stream.substr(pos, n));
        pos += n;
      }
      if (pending.size() != offered || (state == State::head && !pending.empty())) {
        const std::size_t used = framer.Put(pending);
        FUZZ_CHECK(used <= pending.size());
        pending.erase(0, used);
        offered = pending.size();
      } else {
        framer.PutEof();
        FUZZ_CHECK(framer.state() == State::done || framer.state() == State::failed);
      }
      continue;
    }
    if (state == State::refused) {
      const int status = framer.Refusal();
      FUZZ_CHECK(status == 400 || status == 413 || status == 414 || status == 431);
      out.push_back("refused " + std::to_string(status));
      return out;
    }
    if (state == State::failed) {
      out.push_back("failed");
      return out;
    }
    const bool keep_alive = framer.KeepAlive();
    http::Request req;
    framer.Take(req);
    FUZZ_CHECK(req.path.starts_with('/') || (req.target == "*" && req.method == "OPTIONS"));
    FUZZ_CHECK(req.header.Values("Host").size() <= 1);
    FUZZ_CHECK(req.header.Fields().size() <= limits.fields);
    FUZZ_CHECK(req.body.size() <= limits.body_bytes);
    std::string text = req.method + " " + req.target + " " + req.path + "?" + req.raw_query;
    for (const auto& [k, v] : req.header.Fields()) text += "\n" + k + ": " + v;
    text += "\n\n" + req.body;
    out.push_back(std::move(text));
    if (!keep_alive) return out;
    framer = http::Framer(limits);
    offered = std::string::npos;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzsupport::Parts parts(data, size);
  http::FrameLimits limits;
  if (parts.Byte() & 1) limits = {.header_bytes = 256, .line_bytes = 64, .fields = 6, .body_bytes = 300};
  const std::size_t step = 1 + parts.Byte() % 16;
  const std::string_view stream = parts.Rest();
  std::vector<std::string> whole = frame(stream, stream.size() + 1, limits);
  std::vector<std::string> stepped = frame(stream, step, limits);
  // Which fault of a bad head is seen first depends on how much of it is there: whole, a
  // line over its limit (414, 431) may be seen before a malformed byte (400), in steps the
  // other way round, and some malformed heads are noticed only once whole, so that in steps
  // they wait for the end of the stream. Each way the connection closes without a request.
  for (auto* v : {&whole, &stepped}) {
    if (v->back() != "refused 413" && v->back().starts_with("refused")) v->back() = "failed";
  }
  if (whole != stepped) {
    for (const auto* v : {&whole, &stepped}) {
      std::fprintf(stderr, "%s:\n", v == &whole ? "whole" : "in steps");
      for (const std::string& answer : *v) std::fprintf(stderr, "  [%s]\n", answer.c_str());
    }
  }
  FUZZ_CHECK(whole == stepped);
  return 0;
}
