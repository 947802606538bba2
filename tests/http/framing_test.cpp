// Tests of the request framer: what each kind of head and body gives, whole or arriving in
// steps of any size, and pipelined requests one after another.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "http/framing.h"
#include "support/framing_driver.h"

namespace davsite::platform::http {
namespace {

// Frames stream arriving in steps of `step` bytes: one line per request taken ("METHOD
// target path?query body"), then how the stream ended ("refused 400", "failed", or nothing
// when the last request closed the connection).
std::vector<std::string> frame(std::string_view stream, std::size_t step, const FrameLimits& limits = {}) {
  // The driver cuts the stream into steps, feeds the framer and calls back for each request taken;
  // its own checks arrive through the second callback and fail the test there.
  return testsupport::FrameStream(
      stream, step, limits,
      [](const Request& req) {
        // The separators are written even when a part is empty, so "GET /1 /1? " with its trailing
        // space means no query and no body.
        return req.method + " " + req.target + " " + req.path + "?" + req.raw_query + " " + req.body;
      },
      [](bool ok, const char* what) {
        if (!ok) ADD_FAILURE() << "broken: " << what;
      });
}

using Lines = std::vector<std::string>;

TEST(Framer, FramesRequestsAlikeWholeAndInSteps) {
  // Small limits keep the edge cases short. The request line with 49 letters is 5 + 49 + 9 = 63
  // bytes and passes, while 51 letters make 65, over the 64 allowed. Host, A, B and C fill the
  // four fields, so D is one too many. Two chunks of 9 bytes make 18, over the body limit of 16.
  const FrameLimits small{.header_bytes = 256, .line_bytes = 64, .fields = 4, .body_bytes = 16};
  const struct {
    const char* name;
    std::string stream;
    // A trailing "failed" after a served request only means that the stream ended while the
    // connection was still open for another. It is absent when the last request closes the
    // connection, as with HTTP/1.0 or "Connection: close", and bytes after that request are not
    // framed.
    Lines want;
    // Cases that leave this out run with the default limits; only those that end in small test a
    // limit.
    FrameLimits limits = {};
  } cases[] = {
      {"get", "GET /a%20b?q=1 HTTP/1.1\r\nHost: x\r\n\r\n", {"GET /a%20b?q=1 /a b?q=1 ", "failed"}},
      {"pipelined, the last closes",
       "GET /1 HTTP/1.1\r\nHost: x\r\n\r\nPOST /2 HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\nConnection: "
       "close\r\n\r\nabcGET /3 HTTP/1.1\r\n",
       {"GET /1 /1? ", "POST /2 /2? abc"}},
      {"chunked",
       "POST /c HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n2;x=y\r\nde\r\n0\r\n\r\n",
       {"POST /c /c? abcde", "failed"}},
      {"a request has no body without a length", "POST /e HTTP/1.0\r\n\r\nall of it", {"POST /e /e? "}},
      {"body cut short", "POST /s HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\nabc", {"failed"}},
      {"head cut short", "GET / HTTP/1.1\r\nHost:", {"failed"}},
      {"nothing", "", {"failed"}},
      {"OPTIONS *", "OPTIONS * HTTP/1.1\r\nHost: x\r\n\r\n", {"OPTIONS * ? ", "failed"}},
      {"absolute URL", "GET http://h/p?q HTTP/1.1\r\nHost: h\r\n\r\n", {"GET http://h/p?q /p?q ", "failed"}},
      {"GET *", "GET * HTTP/1.1\r\nHost: x\r\n\r\n", {"refused 400"}},
      {"two Host fields", "GET / HTTP/1.1\r\nHost: x\r\nHost: x\r\n\r\n", {"refused 400"}},
      {"no Host", "GET / HTTP/1.1\r\n\r\n", {"refused 400"}},
      {"folded field", "GET / HTTP/1.1\r\nHost: x\r\nX: a\r\n b\r\n\r\n", {"refused 400"}},
      // In steps of 16 the parser takes the Host line before the fold arrives.
      {"folded Host, the fold in a later piece", "GET / HTTP/1.1\r\nHost:eq-E\r\n b\r\n\r\n", {"refused 400"}},
      {"gzip, chunked", "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip, chunked\r\n\r\n", {"refused 400"}},
      {"chunked on HTTP/1.0", "POST / HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n", {"refused 400"}},
      {"chunked and a length",
       "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\nContent-Length: 3\r\n\r\n3\r\nabc\r\n0\r\n\r\n",
       {"refused 400"}},
      {"bad chunk size", "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", {"refused 400"}},
      {"garbage", "\x01\x02\x03 / HTTP/1.1\r\n\r\n", {"refused 400"}},
      {"request line at the limit",
       "GET /" + std::string(49, 'a') + " HTTP/1.1\r\nHost: x\r\n\r\n",
       {"GET /" + std::string(49, 'a') + " /" + std::string(49, 'a') + "? ", "failed"},
       small},
      {"request line over the limit",
       "GET /" + std::string(51, 'a') + " HTTP/1.1\r\nHost: x\r\n\r\n",
       {"refused 414"},
       small},
      {"field line over the limit",
       "GET / HTTP/1.1\r\nHost: x\r\nX: " + std::string(62, 'v') + "\r\n\r\n",
       {"refused 431"},
       small},
      {"fields at the limit",
       "GET / HTTP/1.1\r\nHost: x\r\nA: 1\r\nB: 2\r\nC: 3\r\n\r\n",
       {"GET / /? ", "failed"},
       small},
      {"head over its limit in lines each within theirs",
       "GET /" + std::string(49, 'a') + " HTTP/1.1\r\nHost: x\r\nA: " + std::string(61, 'v') +
           "\r\nB: " + std::string(61, 'v') + "\r\nC: " + std::string(61, 'v') + "\r\n\r\n",
       {"refused 431"},
       small},
      {"fields over the limit",
       "GET / HTTP/1.1\r\nHost: x\r\nA: 1\r\nB: 2\r\nC: 3\r\nD: 4\r\n\r\n",
       {"refused 431"},
       small},
      {"body at the limit",
       "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 16\r\n\r\n" + std::string(16, 'b'),
       {"POST / /? " + std::string(16, 'b'), "failed"},
       small},
      {"declared body over the limit",
       "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 17\r\n\r\n",
       {"refused 413"},
       small},
      {"chunked body over the limit",
       "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n9\r\n123456789\r\n9\r\n123456789\r\n0\r\n\r\n",
       {"refused 413"},
       small},
  };
  // The head case over its limit needs the sum: its lines hold 63, 7 and three times 64 bytes,
  // none over 64, but with line breaks they come to 272, more than the 256 allowed for the head.
  for (const auto& c : cases) {
    // A step of size + 1 delivers the stream in one piece and stays above zero for the empty
    // stream. A step of 1 splits every line break and chunk size, and the others cut at varying
    // places; the result must not depend on the cut.
    for (const std::size_t step :
         {c.stream.size() + 1, std::size_t{1}, std::size_t{2}, std::size_t{7}, std::size_t{16}}) {
      EXPECT_EQ(frame(c.stream, step, c.limits), c.want) << c.name << ", steps of " << step;
    }
  }
}

// The fields of a request are its head's: a chunked body's trailer adds none (a second Host
// there would otherwise pass the head's checks).
TEST(Framer, TrailerFieldsAreNotTheRequestsFields) {
  // The trailer repeats Host with another value and adds X, so a leak into the request's fields
  // would show in either check below.
  const std::string stream =
      "POST /t HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n1\r\na\r\n0\r\nHost: y\r\nX: z\r\n\r\n";
  Framer framer{FrameLimits{}};
  std::string_view rest = stream;
  while (!rest.empty() && framer.state() != Framer::State::done) rest.remove_prefix(framer.Put(rest));
  // The loop passes on whatever Put did not consume and stops at done or when the bytes run out;
  // the request may be taken only once it is complete.
  ASSERT_EQ(framer.state(), Framer::State::done);
  // The trailer must be consumed with its request, or its bytes would be read as the start of the
  // next pipelined one.
  EXPECT_TRUE(rest.empty());
  Request req;
  framer.Take(req);
  EXPECT_EQ(req.body, "a");
  // Values gives all fields of the name, so a Host taken from the trailer would appear as a second
  // entry.
  EXPECT_EQ(req.header.Values("Host"), std::vector<std::string>{"x"});
  EXPECT_FALSE(req.header.Has("X"));
}

}  // namespace
}  // namespace davsite::platform::http
