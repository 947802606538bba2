/*
 * Checks how file metadata is written as JSON and read back, how other metadata values are turned
 * into File records, and how source errors are recognised as "does not exist". Most JSON tests
 * start from one sample record and compare whole records, so a field that is lost or changed shows
 * up. Decoding has two paths, a fast one for the exact form that is written and a general one for
 * other valid JSON, and one test holds them against each other. The error tests pass through
 * several layers of wrapping, since callers rarely see the innermost error.
 */
#include "filesystem/file.h"

#include <gtest/gtest.h>

#include "filesystem/errors.h"
#include "filesystem/json_decode.h"
#include "internal/json_fast.h"

namespace davsite::filesystem {
namespace {

// The values are picked to be easy to lose: angle brackets that get escaped, nanoseconds and an
// offset from UTC in the time, and a content type with a parameter.
File sample() {
  File f;
  f.name = "a <b>.md";
  f.size = 1234;
  f.mode = kModeFile;
  f.modTime = Time{1714557600, 123456789, 7200};
  f.isDir = false;
  f.contentType = "text/markdown; charset=utf-8";
  f.path = "/about/a <b>.md";
  return f;
}

TEST(FileJSON, WritesAllMembersInOrder) {
  File dir;
  dir.name = "about";
  dir.mode = kModeFolder;
  // The epoch is set explicitly because a default Time is a different value, written as year 1.
  dir.modTime = Time::Epoch();
  dir.isDir = true;
  dir.path = "/about/";
  // The folder's mode is 2147483648 + 509, the top bit plus octal 775. It doesn't fit a signed
  // 32-bit number, so it has to be written as unsigned.
  EXPECT_EQ(*dir.MarshalJSON(),
            R"({"name":"about","size":0,"mode":2147484157,"modTime":"1970-01-01T00:00:00Z","isDir":true,)"
            R"("contentType":"","path":"/about/"})");
  EXPECT_EQ(*sample().MarshalJSON(),
            R"({"name":"a \u003cb\u003e.md","size":1234,"mode":436,"modTime":"2024-05-01T12:00:00.123456789+02:00",)"
            R"("isDir":false,"contentType":"text/markdown; charset=utf-8","path":"/about/a \u003cb\u003e.md"})");
}

TEST(FileJSON, RoundTripKeepsEveryField) {
  const File f = sample();
  File back;
  ASSERT_EQ(platform::ErrorOf(back.UnmarshalJSON(*f.MarshalJSON())), nullptr);
  EXPECT_EQ(back, f);
  // Nanoseconds and offset are checked on their own, so the test doesn't rest on what the
  // comparison of records takes into account.
  EXPECT_EQ(back.ModTime().nanos, 123456789);
  EXPECT_EQ(back.ModTime().offset_seconds, 7200);
}

TEST(FileJSON, MarshalFailsForYearsOutOfRange) {
  File f = sample();
  // This is the first second of the year 10000, and RFC 3339 has room for four digits only.
  f.modTime = Time{253402300800, 0, 0};
  EXPECT_FALSE(f.MarshalJSON().has_value());
  // The buffer stands for a list already begun. A failed append must leave it as it was, without
  // half a record at its end.
  std::string out = "[";
  EXPECT_NE(platform::ErrorOf(f.AppendJSON(out)), nullptr);
  EXPECT_EQ(out, "[");
}

TEST(FileJSON, UnmarshalFailureLeavesRecordUnchanged) {
  // In the entry with the size "12" a valid name comes before the bad member, so a decoder that
  // wrote straight into the record would leave "x" behind. The mode 4294967296 is one more than 32
  // bits can hold.
  const char* bad[] = {
      "",
      "[]",
      "null",
      "\"text\"",
      R"({"name":"x","size":"12"})",
      R"({"size":1.5})",
      R"({"mode":-1})",
      R"({"mode":4294967296})",
      R"({"modTime":"yesterday"})",
      R"({"modTime":12})",
      R"({"isDir":"true"})",
      R"({"name":"x")",
      R"({"name":"x"} trailing)",
  };
  for (const char* text : bad) {
    File f = sample();
    EXPECT_NE(platform::ErrorOf(f.UnmarshalJSON(text)), nullptr) << text;
    EXPECT_EQ(f, sample()) << text;
  }
}

TEST(FileJSON, MissingMembersAreZeroAndUnknownOnesIgnored) {
  // Starting from a filled record shows that members absent from the text are reset to zero and
  // don't keep their old values. A null counts as absent.
  File f = sample();
  ASSERT_EQ(platform::ErrorOf(f.UnmarshalJSON(R"({"name":"only","extra":[1,2],"size":null})")), nullptr);
  File want;
  want.name = "only";
  EXPECT_EQ(f, want);
  EXPECT_TRUE(f.ModTime().IsZero());

  // Member names match regardless of case when no exact match exists.
  ASSERT_EQ(platform::ErrorOf(f.UnmarshalJSON(R"({"NAME":"upper","IsDir":true})")), nullptr);
  EXPECT_EQ(f.name, "upper");
  EXPECT_TRUE(f.isDir);
}

TEST(FileList, RoundTripsInOrderAndEmpty) {
  EXPECT_EQ(*MarshalFileList({}), "[]");
  EXPECT_TRUE(UnmarshalFileList("[]")->empty());
  File second = sample();
  second.name = "b";
  InfoList list = {std::make_shared<File>(sample()), std::make_shared<File>(second)};
  auto back = UnmarshalFileList(*MarshalFileList(list));
  ASSERT_TRUE(back.has_value());
  ASSERT_EQ(back->size(), 2u);
  EXPECT_EQ((*back)[0], sample());
  EXPECT_EQ((*back)[1].name, "b");
  // A list is all or nothing: one bad element, or a missing bracket at the end, makes the whole
  // text fail.
  for (const char* text : {"null", "{}", "[1]", "[null]", R"([{"size":"x"}])", "[{}"}) {
    EXPECT_FALSE(UnmarshalFileList(text).has_value()) << text;
  }
}

// The decoder for the written form must agree with the general one wherever it answers,
// and must leave every other text to it.
TEST(FileJSON, FastDecodingAgreesWithTheGeneralDecoder) {
  // This is the form the writer produces: all members in their fixed order and no spaces.
  const std::string canonical =
      R"({"name":"a.md","size":-12,"mode":436,"modTime":"2024-05-01T12:00:00.5+02:00","isDir":false,)"
      R"("contentType":"text/markdown","path":"/p/a.md"})";
  // A false here doesn't mean that the text is invalid. Reordered members or an escaped name are
  // left to the general decoder, which accepts them, while a size of 01 is refused by both. The
  // sizes probe the 64-bit limits: -9223372036854775808 still fits, and 9223372036854775808 is one
  // too many.
  const struct {
    std::string text;
    bool fast;  // answered by the fast decoder
  } cases[] = {
      {canonical, true},
      {R"({"name":"","size":0,"mode":0,"modTime":"0001-01-01T00:00:00Z","isDir":true,"contentType":"","path":""})",
       true},
      {R"({"name":"a\u003cb","size":1,"mode":1,"modTime":"2024-05-01T12:00:00Z","isDir":true,"contentType":"","path":""})",
       false},
      {R"({"name":"\u00fc","size":1,"mode":1,"modTime":"2024-05-01T12:00:00Z","isDir":true,"contentType":"","path":""})",
       false},
      {"{\"name\":\"\xc3\xbc\",\"size\":1,\"mode\":1,\"modTime\":\"2024-05-01T12:00:00Z\",\"isDir\":true,"
       "\"contentType\":\"\",\"path\":\"\"}",
       false},
      {R"({"name":"a","size":01,"mode":1,"modTime":"2024-05-01T12:00:00Z","isDir":true,"contentType":"","path":""})",
       false},
      {R"({"name":"a","size":1e3,"mode":1,"modTime":"2024-05-01T12:00:00Z","isDir":true,"contentType":"","path":""})",
       false},
      {R"({"name":"a","size":1,"mode":4294967296,"modTime":"2024-05-01T12:00:00Z","isDir":true,"contentType":"","path":""})",
       false},
      {R"({"name":"a","size":9223372036854775808,"mode":1,"modTime":"2024-05-01T12:00:00Z","isDir":true,"contentType":"","path":""})",
       false},
      {R"({"name":"a","size":-9223372036854775808,"mode":1,"modTime":"2024-05-01T12:00:00Z","isDir":true,"contentType":"","path":""})",
       true},
      {R"({"name":"a","size":1,"mode":1,"modTime":"yesterday","isDir":true,"contentType":"","path":""})", false},
      {R"({"size":1,"name":"a","mode":1,"modTime":"2024-05-01T12:00:00Z","isDir":true,"contentType":"","path":""})",
       false},
      {R"({ "name":"a","size":1,"mode":1,"modTime":"2024-05-01T12:00:00Z","isDir":true,"contentType":"","path":""})",
       false},
      {canonical + " ", false},
      {canonical.substr(0, canonical.size() - 1), false},
  };
  for (const auto& c : cases) {
    const auto fast = jsonfast::DecodeFile(c.text);
    EXPECT_EQ(fast.has_value(), c.fast) << c.text;
    File general;
    auto parsed = jsondecode::Parse(c.text);
    // The general path has two steps, parsing the text and filling the record, and both have to
    // succeed.
    const bool generalOK = parsed && platform::ErrorOf(jsondecode::DecodeFile(*parsed, general)) == nullptr;
    // The agreement is checked in one direction: a fast answer requires an equal general one, but
    // the fast decoder may decline a text that the general one accepts.
    if (fast) {
      ASSERT_TRUE(generalOK) << c.text;
      EXPECT_EQ(*fast, general) << c.text;
    }
    File viaRecord;
    // UnmarshalJSON has to accept exactly the texts that the general decoder accepts, whichever
    // path it takes inside.
    EXPECT_EQ(platform::ErrorOf(viaRecord.UnmarshalJSON(c.text)) == nullptr, generalOK) << c.text;
    if (generalOK) {
      EXPECT_EQ(viaRecord, general) << c.text;
    }
  }
  const std::string list = "[" + canonical + "," + canonical + "]";
  ASSERT_TRUE(jsonfast::DecodeFileList(list).has_value());
  EXPECT_EQ(jsonfast::DecodeFileList(list)->size(), 2u);
  // The fast list decoder has to use up the whole text: a trailing comma, a missing bracket or a
  // character after the end makes it decline.
  for (const std::string& bad : {"[" + canonical + ",]", "[" + canonical, "[" + canonical + "]x", std::string("[,]")}) {
    EXPECT_FALSE(jsonfast::DecodeFileList(bad).has_value()) << bad;
  }
}

// A metadata value that has only the generic operations.
class Basic final : public BasicFileInfo {
 public:
  std::string Name() const override { return "plain"; }
  std::int64_t Size() const override { return 7; }
  std::uint32_t Mode() const override { return 0644; }
  // Nanoseconds and offset are not zero, so a copy that kept just the seconds would be noticed.
  Time ModTime() const override { return Time{42, 1, 60}; }
  bool IsDir() const override { return false; }
  const void* Sys() const override { return nullptr; }
};

TEST(ParseToFile, CopiesWhatTheValueOffers) {
  const File from_basic = ParseToFile(Basic());
  EXPECT_EQ(from_basic.name, "plain");
  EXPECT_EQ(from_basic.size, 7);
  EXPECT_EQ(from_basic.mode, 0644u);
  EXPECT_EQ(from_basic.modTime, (Time{42, 1, 60}));
  EXPECT_FALSE(from_basic.isDir);
  // Basic offers neither a content type nor a path, so both stay empty and no value is made up for
  // them.
  EXPECT_EQ(from_basic.contentType, "");
  EXPECT_EQ(from_basic.path, "");
  EXPECT_EQ(ParseToFile(sample()), sample());
  // AsFileInfo gives null for a value with only the generic operations, so callers have to check
  // its result.
  EXPECT_EQ(AsFileInfo(std::make_shared<Basic>()), nullptr);
  EXPECT_NE(AsFileInfo(std::make_shared<File>()), nullptr);
}

TEST(SourceError, TextsAndNotFoundThroughWrapping) {
  auto status = NewHttpStatusError(404);
  EXPECT_EQ(status->Error(), "404");
  auto source = NewSourceError("PROPFIND", "/about/", status);
  EXPECT_EQ(source->Error(), "PROPFIND /about/: 404");
  EXPECT_TRUE(IsNotExist(source));
  // The wrapped error replaces {w} in the text and stays reachable, so both IsNotExist and As find
  // the SourceError inside.
  auto wrapped = platform::Wrap("could not list: {w}", source);
  EXPECT_TRUE(IsNotExist(wrapped));
  EXPECT_EQ(platform::As<SourceError>(wrapped)->op(), "PROPFIND");

  EXPECT_FALSE(IsNotExist(NewSourceError("ReadDir", "/a/", NewHttpStatusError(405))));
  EXPECT_FALSE(IsNotExist(status));  // a bare status is not a source failure
  // The answer depends on the types in the chain, not on the text: an error that merely reads
  // "404" doesn't count.
  EXPECT_FALSE(IsNotExist(platform::New("404")));
  EXPECT_FALSE(IsNotExist(nullptr));
  // A SourceError around another SourceError with 404 is still "does not exist".
  EXPECT_TRUE(IsNotExist(NewSourceError("Outer", "/x", platform::Wrap("w: {w}", source))));
}

}  // namespace
}  // namespace davsite::filesystem
