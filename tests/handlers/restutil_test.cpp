/*
 * Checks how an error becomes a JSON answer and how an integer is read from a query string. An
 * error that carries a type and a message gives both to the client, under a status chosen by the
 * type, while a plain one is logged and answered with an empty message. The integer cases cover
 * the values and the typed error first, then the cause kept beneath that error.
 */
#include <gtest/gtest.h>

#include "handlers/restutil/error.h"
#include "handlers/restutil/params.h"
#include "platform/log.h"
#include "platform/strings.h"
#include "support/log_capture.h"
#include "support/response_recorder.h"

namespace davsite::restutil {
namespace {

// The first row wraps a validation error once more: its 400 shows that the type is searched for
// down the chain, and the outer context does not reach the body. OTHER gets 500 yet keeps its type
// and message.
TEST(SendErr, FindsTypedErrorThroughWrapping) {
  const struct {
    platform::error err;
    int status;
    const char* body;
    bool logged;
  } cases[] = {
      {platform::Wrap("context: {w}", WrappErr(platform::New("cause"), kValidation, "bad <w>")), 400,
       "{\"type\":\"VALIDATION\",\"message\":\"bad \\u003cw\\u003e\"}\n", false},
      {WrappErr(nullptr, kNotFound, "gone"), 404, "{\"type\":\"NOT_FOUND\",\"message\":\"gone\"}\n", false},
      {WrappErr(nullptr, "OTHER", "x"), 500, "{\"type\":\"OTHER\",\"message\":\"x\"}\n", false},
      {platform::New("secret detail"), 500, "{\"type\":\"SERVER_ERROR\",\"message\":\"\"}\n", true},
  };
  for (const auto& c : cases) {
    testsupport::LogCapture logs;
    platform::http::ResponseRecorder w;
    w.header.Set("Cache-Control", "public, max-age=45");
    SendErr(w, c.err);
    const std::vector<std::string> lines = logs.Lines();
    EXPECT_EQ(w.Code(), c.status);
    EXPECT_EQ(w.body, c.body);
    EXPECT_EQ(w.Sent().Get("Content-Type"), "application/json");
    EXPECT_EQ(w.Sent().Get("Cache-Control"), "public, max-age=45");
    EXPECT_EQ(lines.size(), c.logged ? 1u : 0u);
    if (c.logged) {
      EXPECT_NE(lines[0].find("ERROR internal server error err=\"secret detail\""), std::string::npos);
    }
  }
  EXPECT_EQ(WrappErr(platform::New("cause"), kValidation, "msg")->Error(), "msg: cause");
}

// An absent or empty parameter counts as 0, and the first of several values wins. The query is
// decoded before parsing: %2B5 becomes +5 and gives 5, while a raw + becomes a space, so w=+5
// fails. A pair with a broken escape is dropped, which is why w=%zz&w=4 gives 4.
TEST(IntParam, ParsesSignedDecimalIntegers) {
  const struct {
    const char* query;
    std::int64_t val;
    bool ok;
  } cases[] = {
      {"w=300", 300, true},
      {"w=", 0, true},
      {"", 0, true},
      {"x=5", 0, true},
      {"w=1&w=2", 1, true},
      {"w=%2B5", 5, true},
      {"w=-300", -300, true},
      {"w=007", 7, true},
      {"w=abc", 0, false},
      {"w=1.5", 0, false},
      {"w=0x10", 0, false},
      {"w=+5", 0, false},
      {"w=99999999999999999999", 0, false},
      {"w=-9223372036854775808", INT64_MIN, true},
      {"w=%zz&w=4", 4, true},
  };
  for (const auto& c : cases) {
    platform::http::Request r;
    r.raw_query = c.query;
    const auto got = IntParam(r, "w");
    EXPECT_EQ(got.has_value(), c.ok) << c.query;
    if (c.ok) {
      EXPECT_EQ(*got, c.val) << c.query;
    } else {
      auto typed = platform::As<Error>(got.error());
      ASSERT_TRUE(typed) << c.query;
      EXPECT_EQ(typed->Type, kValidation);
      EXPECT_EQ(typed->Message, "failed to parse query parameter 'w': not an int");
    }
  }
}

// The cause of a refused parameter names the parse step and says which way it failed.
TEST(IntParam, KeepsTheParseFailureAsCause) {
  const struct {
    const char* query;
    const platform::error& why;
    const char* text;
  } cases[] = {
      {"w=abc", platform::ErrSyntax, "ParseInt64: parsing \"abc\": invalid syntax"},
      {"w=%2B", platform::ErrSyntax, "ParseInt64: parsing \"+\": invalid syntax"},
      {"w=99999999999999999999", platform::ErrRange,
       "ParseInt64: parsing \"99999999999999999999\": value out of range"},
  };
  for (const auto& c : cases) {
    platform::http::Request r;
    r.raw_query = c.query;
    const auto got = IntParam(r, "w");
    ASSERT_FALSE(got.has_value()) << c.query;
    // The cause must still be found beneath the typed error, so that a caller can tell text that
    // is no number from a number too large for 64 bits.
    EXPECT_TRUE(platform::Is(got.error(), c.why)) << c.query;
    EXPECT_EQ(platform::Text(got.error()), std::string("failed to parse query parameter 'w': not an int: ") + c.text);
  }
}

}  // namespace
}  // namespace davsite::restutil
