/*
 * Checks the Base64 decoder and the JSON envelope around a file's content by round trips and by
 * lists of refused input. Text from the platform's encoder goes into DecodeBase64, which must give
 * back the original bytes, while EncodeReadFile and DecodeReadFile are run against each other and
 * against fixed JSON strings. Random data comes from fixed seeds, so a failure repeats with the
 * same bytes.
 */
#include "internal/read_file.h"

#include <gtest/gtest.h>

#include <random>

#include "platform/base64.h"

namespace davsite::filesystem {
namespace {

std::string randomBytes(size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(gen());
  return s;
}

TEST(Base64, AgreesWithTheReferenceCodec) {
  for (size_t n = 0; n < 200; ++n) {
    const std::string data = randomBytes(n, static_cast<unsigned>(n));
    const std::string encoded = platform::base64::Encode(data, platform::base64::Alphabet::Standard, true);
    EXPECT_EQ(*platform::base64::Decode(encoded, platform::base64::Alphabet::Standard, true), data) << n;
    // Three bytes become four characters and a started group is padded to a full one: n = 4 gives
    // (4 + 2) / 3 * 4 = 8, and n = 0 gives 0.
    EXPECT_EQ(encoded.size(), (n + 2) / 3 * 4) << n;
    std::string back;
    ASSERT_TRUE(DecodeBase64(encoded, back)) << n;
    EXPECT_EQ(back, data) << n;
  }
}

TEST(Base64, RejectsNonCanonicalText) {
  for (const char* text : {"A", "AA", "AAA", "AA=A", "A===", "AB-_", "AAAA\nAAAA", "AA==AAAA", "=AAA", "AAA*"}) {
    std::string out;
    EXPECT_FALSE(DecodeBase64(text, out)) << text;
  }
}

TEST(ReadFileEnvelope, RoundTripIsExactAndBinarySafe) {
  const Time age{1714557600, 5, 0};
  // The explicit length 4 keeps the leading NUL; built from the bare pointer, that string would be
  // empty and test nothing.
  for (const std::string& content :
       {std::string(), std::string("# Title\n"), std::string("\0\xff\"\\", 4), randomBytes(100000, 7)}) {
    auto text = EncodeReadFile(age, content);
    ASSERT_TRUE(text.has_value());
    auto back = DecodeReadFile(*text);
    ASSERT_TRUE(back.has_value()) << *text;
    EXPECT_EQ(back->content, content);
    EXPECT_EQ(back->age, age);
  }
  EXPECT_EQ(*EncodeReadFile(Time::Epoch(), ""), R"({"age":"1970-01-01T00:00:00Z","content":""})");
  EXPECT_EQ(*EncodeReadFile(Time::Epoch(), "ab"), R"({"age":"1970-01-01T00:00:00Z","content":"YWI="})");
}

TEST(ReadFileEnvelope, DecodesOtherValidForms) {
  struct Case {
    const char* text;
    const char* content;
  };
  // An absent or null content counts as an empty file, not as an error, while members may come in
  // either order and unknown ones are ignored.
  const Case cases[] = {
      {R"({ "content" : "YWI=", "age" : "2024-05-01T10:00:00+02:00" })", "ab"},
      {R"({"age":"2024-05-01T10:00:00Z","content":"YW\/j"})", "a\x6f\xe3"},  // escaped "/"
      {R"({"age":"2024-05-01T10:00:00Z","content":"YWI=","extra":1})", "ab"},
      {R"({"age":"2024-05-01T10:00:00Z"})", ""},
      {R"({"age":"2024-05-01T10:00:00Z","content":null})", ""},
  };
  for (const auto& c : cases) {
    auto got = DecodeReadFile(c.text);
    ASSERT_TRUE(got.has_value()) << c.text;
    EXPECT_EQ(got->content, c.content) << c.text;
  }
}

TEST(ReadFileEnvelope, RejectsUndecodableValues) {
  for (const char* text : {
           "",
           "null",
           "[]",
           "not json",
           R"({"age":"2024-05-01T10:00:00Z","content":"YWI"})",   // padding missing
           R"({"age":"2024-05-01T10:00:00Z","content":"Y*I="})",  // outside the alphabet
           R"({"age":"2024-05-01T10:00:00Z","content":"YW_-"})",  // URL alphabet
           R"({"age":"2024-05-01T10:00:00Z","content":12})",
           R"({"age":"yesterday","content":"YWI="})",
           R"({"age":5,"content":"YWI="})",
           R"({"age":"2024-05-01T10:00:00Z","content":"YWI="}x)",
       }) {
    EXPECT_FALSE(DecodeReadFile(text).has_value()) << text;
  }
}

}  // namespace
}  // namespace davsite::filesystem

#include <random>

namespace davsite::filesystem {
namespace {

// The vectorised path must agree with the plain decoder on every length and refuse every
// character outside the alphabet wherever it stands.
TEST(Base64Decode, AgreesWithThePlainDecoder) {
  std::mt19937 rng(11);
  // The lengths sit on both sides of 24, 48 and 96 bytes, which encode to 32, 64 and 128
  // characters, where a block loop hands over to its remainder.
  for (size_t n : {0u, 1u, 2u, 3u, 23u, 24u, 25u, 47u, 48u, 95u, 96u, 97u, 300u, 4096u, 100000u}) {
    std::string data(n, '\0');
    for (char& c : data) c = static_cast<char>(rng());
    const std::string text = platform::base64::Encode(data, platform::base64::Alphabet::Standard, true);
    std::string out;
    ASSERT_TRUE(DecodeBase64(text, out)) << n;
    EXPECT_EQ(out, data) << n;
  }
  // 300 bytes encode to exactly 400 characters without padding, so position 390 and those before
  // it hold data, and swapping in another alphabet character leaves the text valid.
  const std::string valid = platform::base64::Encode(std::string(300, 'x'), platform::base64::Alphabet::Standard, true);
  // The counter is an int because an 8-bit one could never reach 256 and end the loop; its values
  // also stay in the range std::isalnum accepts.
  for (int c = 0; c < 256; ++c) {
    const bool in_alphabet = std::isalnum(c) || c == '+' || c == '/';
    // std::isalnum depends on the locale, so this makes sure that no byte above 0x7F is taken for
    // a letter and spoils the expectation.
    if (c >= 0x80) {
      ASSERT_FALSE(in_alphabet);
    }
    for (size_t pos : {0u, 5u, 31u, 32u, 64u, 100u, 127u, 200u, 390u}) {
      std::string text = valid;
      text[pos] = static_cast<char>(c);
      std::string out;
      EXPECT_EQ(DecodeBase64(text, out), in_alphabet) << "byte " << c << " at " << pos;
    }
  }
}

}  // namespace
}  // namespace davsite::filesystem
