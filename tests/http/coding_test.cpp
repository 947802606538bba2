/*
 * Checks the parts that decide how a body is sent: the coding a request gets, the content types
 * worth coding, the codecs themselves, and the header rules for entity tags. The header rules are
 * tables of header text and expected result, run straight against free functions with no server. A
 * tag is derived from the body and marked per coding, and the matching rules then treat the marked
 * form as a different tag.
 */
#include <gtest/gtest.h>

#include "http/coding.h"
#include "http/conditional.h"

namespace davsite::platform::http {
namespace {

// The highest weight wins, and a coding not named takes the weight of the star: in "*;q=0.3,
// br;q=0.2" gzip gets 0.3 and beats brotli's 0.2. A weight with more than three decimals is
// malformed, so br;q=0.1234 drops out and gzip wins with 0.1.
TEST(Negotiate, ChoosesByWeightBrotliFirst) {
  const struct {
    std::optional<std::string_view> accept;
    // Left empty, it offers both codings. The flags are brotli, then gzip: with {false, true} a
    // request for br alone ends as identity.
    Offer offer;
    Coding want;
  } cases[] = {
      {std::nullopt, {}, Coding::Identity},  // no header: identity
      {"", {}, Coding::Identity},
      {"br, gzip", {}, Coding::Brotli},
      {"gzip, deflate, br, zstd", {}, Coding::Brotli},
      {"gzip", {}, Coding::Gzip},
      {"x-gzip", {}, Coding::Gzip},
      {"GZIP", {}, Coding::Gzip},
      {"Br", {}, Coding::Brotli},
      {"br;q=0.5, gzip", {}, Coding::Gzip},
      {"br;q=0.5, gzip;q=0.5", {}, Coding::Brotli},  // a tie goes to brotli
      {"br ; Q=0.9 , gzip;q=0.8", {}, Coding::Brotli},
      {"br;q=0, gzip;q=0", {}, Coding::Identity},
      {"br;q=0", {}, Coding::Identity},
      {"*", {}, Coding::Brotli},
      {"*;q=0.3, br;q=0.2", {}, Coding::Gzip},  // gzip through "*"
      {"*;q=0", {}, Coding::Identity},          // nothing acceptable: identity anyway
      {"identity;q=0", {}, Coding::Identity},
      {"identity;q=0, *;q=0", {}, Coding::Identity},
      {"gzip;q=0.5, identity", {}, Coding::Identity},  // a listed identity competes
      {"gzip;q=0.5, identity;q=0.4", {}, Coding::Gzip},
      {"gzip;q=0.5", {}, Coding::Gzip},  // identity not listed comes last
      {"deflate, zstd", {}, Coding::Identity},
      {"br;q=2, gzip", {}, Coding::Gzip},  // a malformed weight drops its element
      {"br;q=abc", {}, Coding::Identity},
      {"br;q=0.1234, gzip;q=0.1", {}, Coding::Gzip},
      {"br, gzip", {false, true}, Coding::Gzip},  // only what is on offer
      {"br", {false, true}, Coding::Identity},
      {"br, gzip", {false, false}, Coding::Identity},
      {",, ,br", {}, Coding::Brotli},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Negotiate(c.accept, c.offer), c.want) << (c.accept ? *c.accept : "(absent)");
  }
}

// Parameters and letter case do not matter, and types ending in +xml or +json count as text. An
// empty type is refused.
TEST(Compressible, TextYesImagesAndFontsNo) {
  for (const char* t : {"text/html; charset=utf-8", "TEXT/CSS", "text/javascript; charset=utf-8", "application/json",
                        "application/javascript", "image/svg+xml", "application/xml", "application/ld+json"}) {
    EXPECT_TRUE(Compressible(t)) << t;
  }
  for (const char* t : {"image/jpeg", "image/png", "font/woff2", "application/octet-stream", "", "application/wasm"}) {
    EXPECT_FALSE(Compressible(t)) << t;
  }
}

TEST(Codecs, RoundTripAndRefuseGarbage) {
  std::string text;
  // Repetitive text, so that both codecs can get below a quarter of its size at either effort.
  for (int i = 0; i < 400; ++i) text += "<p class=\"prose\">line " + std::to_string(i) + "</p>\n";
  for (Coding c : {Coding::Brotli, Coding::Gzip}) {
    for (const Effort& e : {kServeEffort, kBuildEffort}) {
      auto packed = Compress(c, text, e);
      ASSERT_TRUE(packed) << CodingName(c);
      EXPECT_LT(packed->size(), text.size() / 4) << CodingName(c);
      auto back = Decompress(c, *packed);
      ASSERT_TRUE(back) << CodingName(c);
      EXPECT_EQ(*back, text);
      // The cap is one byte less than the text, the tightest case: decompression must fail instead
      // of returning a body cut short.
      EXPECT_FALSE(Decompress(c, *packed, text.size() - 1)) << "past the cap: " << CodingName(c);
    }
    EXPECT_FALSE(Decompress(c, "not compressed at all")) << CodingName(c);
  }
  auto gz = Compress(Coding::Gzip, text, kServeEffort);
  ASSERT_TRUE(gz);
  EXPECT_EQ((*gz)[0], '\x1f');  // a gzip member, not raw DEFLATE
  EXPECT_EQ((*gz)[1], '\x8b');
}

TEST(ETag, TagsDifferPerBodyAndCoding) {
  const std::string tag = ETagOf("body");
  // 32 characters between two quotes.
  EXPECT_EQ(tag.size(), 34u);
  EXPECT_EQ(tag.front(), '"');
  EXPECT_EQ(tag.back(), '"');
  EXPECT_EQ(tag, ETagOf(Fingerprint::Of({"body"})));
  EXPECT_NE(tag, ETagOf("body!"));
  EXPECT_EQ(CodedETag(tag, Coding::Identity), tag);
  // The mark goes inside the quotes: the first 33 characters are the opening quote and the 32
  // after it, and the closing quote is added again behind -br.
  EXPECT_EQ(CodedETag(tag, Coding::Brotli), tag.substr(0, 33) + "-br\"");
  EXPECT_EQ(CodedETag(tag, Coding::Gzip), tag.substr(0, 33) + "-gz\"");
}

// The weak comparison ignores a W/ prefix on either side; the strong one fails if either tag has
// it. A star needs a tag to match, so it fails against an empty one.
TEST(Conditional, IfNoneMatchUsesTheWeakComparison) {
  const struct {
    const char* list;
    const char* etag;
    bool none_match;  // If-None-Match: weak comparison
    bool strong;      // If-Match: strong comparison
  } cases[] = {
      {"\"a\"", "\"a\"", true, true},
      {"\"b\"", "\"a\"", false, false},
      {"W/\"a\"", "\"a\"", true, false},
      {"\"a\"", "W/\"a\"", true, false},
      {"\"x\", \"a\"", "\"a\"", true, true},
      {"\"x\",W/\"a\"", "\"a\"", true, false},
      {" \"x\" ,\t\"a\" ", "\"a\"", true, true},
      {"\"a,b\"", "\"a,b\"", true, true},  // a comma inside a tag
      {"\"a,b\"", "\"a\"", false, false},
      {"*", "\"a\"", true, true},
      {"*", "", false, false},  // no current representation
      {"\"a\"", "", false, false},
      {"a", "\"a\"", false, false},                // unquoted: malformed
      {"\"x\", a, \"a\"", "\"a\"", false, false},  // nothing after a malformed element
      {"\"a", "\"a\"", false, false},
      {"\"A\"", "\"a\"", false, false},  // tags are case-sensitive
      {"\"a-br\"", "\"a\"", false, false},
      {"", "\"a\"", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(NoneMatch(c.list, c.etag), c.none_match) << c.list << " vs " << c.etag;
    EXPECT_EQ(StrongMatch(c.list, c.etag), c.strong) << c.list << " vs " << c.etag;
  }
}

// The header matches in each pass, so the method alone decides the result.
TEST(Conditional, NotModifiedSinceOnlyForGetAndHead) {
  Request r;
  r.header.Set("If-None-Match", "\"a\"");
  for (const auto& [method, want] : {std::pair{"GET", true}, {"HEAD", true}, {"POST", false}, {"PUT", false}}) {
    r.method = method;
    EXPECT_EQ(NotModifiedSince(r, "\"a\""), want) << method;
  }
  r.method = "GET";
  r.header.Del("If-None-Match");
  // With no header there is nothing to compare, so even a GET is not answered as unchanged.
  EXPECT_FALSE(NotModifiedSince(r, "\"a\""));
}

// A token already listed is found whatever its case or the spaces around it, and the value then
// stays exactly as it was. A star already covers every header, so nothing is added to it.
TEST(Conditional, AddVaryNamesATokenOnce) {
  const struct {
    const char* before;  // nullptr: no Vary
    const char* after;
  } cases[] = {
      {nullptr, "Accept-Encoding"},
      {"HX-Request", "HX-Request,Accept-Encoding"},
      {"HX-Request,Accept-Language,Accept-Encoding", "HX-Request,Accept-Language,Accept-Encoding"},
      {"accept-encoding", "accept-encoding"},
      {"HX-Request, Accept-Encoding ", "HX-Request, Accept-Encoding "},
      {"*", "*"},
  };
  for (const auto& c : cases) {
    Header h;
    if (c.before != nullptr) h.Set("Vary", c.before);
    AddVary(h, "Accept-Encoding");
    EXPECT_EQ(h.Get("Vary"), c.after) << (c.before ? c.before : "(none)");
  }
}

}  // namespace
}  // namespace davsite::platform::http
