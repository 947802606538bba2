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
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "../common/fuzz_support.h"
#include "http/framing.h"
#include "support/framing_driver.h"

namespace http = davsite::platform::http;

namespace {

// What framing a stream gave: each request taken with its fields and body, then how it
// ended; every request taken is within the limits.
std::vector<std::string> frame(std::string_view stream, std::size_t step, const http::FrameLimits& limits) {
  const auto describe = [&limits](const http::Request& req) {
    FUZZ_CHECK(req.path.starts_with('/') || (req.target == "*" && req.method == "OPTIONS"));
    FUZZ_CHECK(req.header.Values("Host").size() <= 1);
    FUZZ_CHECK(req.header.Fields().size() <= limits.fields);
    FUZZ_CHECK(req.body.size() <= limits.body_bytes);
    std::string text = req.method + " " + req.target + " " + req.path + "?" + req.raw_query;
    for (const auto& [k, v] : req.header.Fields()) text += "\n" + k + ": " + v;
    text += "\n\n" + req.body;
    return text;
  };
  const auto check = [](bool ok, const char* what) {
    if (ok) return;
    std::fprintf(stderr, "check failed: %s\n", what);
    std::abort();
  };
  return davsite::testsupport::FrameStream(stream, step, limits, describe, check);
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
