#include <gtest/gtest.h>

#include "platform/base64.h"
#include "platform/html.h"
#include "platform/json.h"
#include "platform/url.h"

namespace davsite::platform {
namespace {

TEST(URL, CleanRequestPathKeepsTrailingSlash) {
  const struct {
    const char* in;
    const char* want;
  } cases[] = {
      {"/", "/"},
      {"", "/"},
      {"/de//about", "/de/about"},
      {"/de/./a/", "/de/a/"},
      {"/a/../b", "/b"},
      {"/../..", "/"},
      {"/a/b/..", "/a"},
      {"/a//", "/a/"},
      {"a", "/a"},
      {"/de/about/", "/de/about/"},
  };
  for (const auto& c : cases) EXPECT_EQ(url::CleanRequestPath(c.in), c.want) << c.in;
}

TEST(URL, ParseQuerySkipsMalformedPairs) {
  const auto v = url::ParseQuery("w=1&w=2&x=%zz&y=a+b&z=%2B5&semi=1;2&&=empty&k");
  ASSERT_EQ(v.size(), 6u);
  EXPECT_EQ(*url::FirstValue(v, "w"), "1");
  EXPECT_EQ(url::FirstValue(v, "x"), nullptr);
  EXPECT_EQ(*url::FirstValue(v, "y"), "a b");
  EXPECT_EQ(*url::FirstValue(v, "z"), "+5");
  EXPECT_EQ(url::FirstValue(v, "semi"), nullptr);
  EXPECT_EQ(*url::FirstValue(v, ""), "empty");
  EXPECT_EQ(*url::FirstValue(v, "k"), "");
}

TEST(URL, UnescapeAndEscape) {
  EXPECT_EQ(*url::PathUnescape("/sea%20view+x"), "/sea view+x");
  EXPECT_FALSE(url::PathUnescape("/bad%2").has_value());
  EXPECT_FALSE(url::PathUnescape("/bad%zz").has_value());
  EXPECT_EQ(url::EscapePath("/über a?#%"), "/%C3%BCber%20a%3F%23%25");
  EXPECT_EQ(url::HexEscapeNonASCII("/de/über\r\nX: y"), "/de/%C3%BCber%0D%0AX:%20y");
}

TEST(JSON, EscapesLikeAnHTMLSafeEncoder) {
  EXPECT_EQ(json::Quote("a<b>&\"c\"\\\n"), "\"a\\u003cb\\u003e\\u0026\\\"c\\\"\\\\\\n\"");
  EXPECT_EQ(json::Quote("\x01 ü \xff \xe2\x80\xa8"), "\"\\u0001 ü \\ufffd \\u2028\"");
}

TEST(HTML, EscapesFiveCharacters) {
  EXPECT_EQ(html::Escape("<a href=\"x\">'&'</a>"), "&lt;a href=&#34;x&#34;&gt;&#39;&amp;&#39;&lt;/a&gt;");
}

TEST(Base64, RoundTripsAndRejects) {
  const std::string data = std::string("\x00\xff\xfe hello", 9);
  for (auto alpha : {base64::Alphabet::Standard, base64::Alphabet::URL}) {
    for (bool pad : {true, false}) {
      for (size_t n = 0; n <= data.size(); ++n) {
        const std::string enc = base64::Encode(data.substr(0, n), alpha, pad);
        auto dec = base64::Decode(enc, alpha, pad);
        ASSERT_TRUE(dec.has_value()) << enc;
        EXPECT_EQ(*dec, data.substr(0, n));
      }
    }
  }
  EXPECT_EQ(base64::Encode("abc", base64::Alphabet::Standard, true), "YWJj");
  EXPECT_EQ(base64::Encode("ab", base64::Alphabet::Standard, true), "YWI=");
  EXPECT_FALSE(base64::Decode("YWI=", base64::Alphabet::URL, false).has_value());
  EXPECT_FALSE(base64::Decode("Y", base64::Alphabet::URL, false).has_value());
  EXPECT_FALSE(base64::Decode("a+b", base64::Alphabet::URL, false).has_value());
  EXPECT_EQ(*base64::Decode("YW\r\nJj", base64::Alphabet::URL, false), "abc");
  EXPECT_EQ(*base64::Decode("YWJ", base64::Alphabet::URL, false), "ab");
  EXPECT_EQ(*base64::Decode("YWK", base64::Alphabet::URL, false), "ab");  // unused low bits set
}

}  // namespace
}  // namespace davsite::platform
