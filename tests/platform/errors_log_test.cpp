#include <gtest/gtest.h>

#include <optional>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/context.h"
#include "platform/deadline.h"
#include "platform/errors.h"
#include "platform/log.h"

namespace davsite::platform {
namespace {

using namespace std::chrono_literals;

TEST(Errors, WrapKeepsIdentityAndText) {
  const error sentinel = New("not found");
  // Each "{w}" is replaced by the text of the wrapped error: the inner call gives "not found: no
  // matches", the outer one puts "outer: " in front.
  const error wrapped = Wrap("outer: {w}", Wrap("{w}: no matches", sentinel));
  EXPECT_EQ(Text(wrapped), "outer: not found: no matches");
  EXPECT_TRUE(Is(wrapped, sentinel));
  // Identity is that of the object, not of the text: a new error with the same words does not
  // match.
  EXPECT_FALSE(Is(wrapped, New("not found")));
  EXPECT_FALSE(Is(nullptr, sentinel));
  EXPECT_EQ(Text(nullptr), "<nil>");
}

// Carries a number that is not part of its text, so a test can tell that the original object was
// found and not just its message.
struct Typed : ErrorValue {
  explicit Typed(int c) : ErrorValue("typed"), code(c) {}
  int code;
};

TEST(Errors, AsFindsTypedErrorThroughWrapping) {
  const error typed = std::make_shared<const Typed>(7);
  // Two layers of wrapping, so the search has to go down the whole chain.
  auto found = As<Typed>(Wrap("a: {w}", Wrap("b: {w}", typed)));
  ASSERT_TRUE(found);
  EXPECT_EQ(found->code, 7);
  EXPECT_FALSE(As<Typed>(New("plain")));
}

TEST(Context, ValuesShadowAndCancellationPropagates) {
  // Values are looked up by the address of the key, so its content does not matter; static keeps
  // that address valid throughout.
  static const int key = 0;
  Context base = Context::Background().WithCancel();
  // WithValue returns a new context and leaves its parent alone: b sees "b", a still sees "a", and
  // base sees nothing.
  Context a = base.WithValue(&key, std::string("a"));
  Context b = a.WithValue(&key, std::string("b"));
  EXPECT_EQ(std::any_cast<std::string>(*b.Value(&key)), "b");
  EXPECT_EQ(std::any_cast<std::string>(*a.Value(&key)), "a");
  EXPECT_EQ(base.Value(&key), nullptr);
  EXPECT_EQ(b.Err(), nullptr);
  // Cancelled two levels up: b has no cancellation of its own and must learn of it from base.
  base.Cancel();
  EXPECT_EQ(b.Err(), ErrCanceled);
  // A deadline already past is reported at once, without a timer having to fire.
  EXPECT_EQ(Context::Background().WithDeadline(std::chrono::steady_clock::now() - 1s).Err(), ErrDeadlineExceeded);
}

TEST(Context, DescribesItselfInItsOwnTerms) {
  static const int key = 0;
  const Context background = Context::Background();
  // The description names the steps but not their values. Repeated WithValue steps are merged into
  // a count of calls, not of distinct keys: one key set twice gives "x2".
  const struct {
    Context ctx;
    const char* want;
  } cases[] = {
      {background, "Context::Background()"},
      {background.WithCancel(), "Context::Background().WithCancel()"},
      {background.WithDeadline(std::chrono::steady_clock::now() + 1h).WithValue(&key, 1).WithValue(&key, 2),
       "Context::Background().WithDeadline().WithValue(x2)"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.ctx.String(), c.want);
}

TEST(Log, FormatsDurationsCompactly) {
  // Below a second the unit is the largest that fits, and trailing zeros of the fraction are
  // dropped. From a minute on the parts are written out: 3723.5 s is 1 h + 2 min + 3.5 s, so
  // "1h2m3.5s", and "2m0s" keeps its zero seconds.
  const struct {
    std::chrono::nanoseconds d;
    const char* want;
  } cases[] = {
      {0ns, "0s"},
      {850ns, "850ns"},
      {1500ns, "1.5µs"},
      {1500000ns, "1.5ms"},
      {31239ns, "31.239µs"},
      {1s, "1s"},
      {1500ms, "1.5s"},
      {2min, "2m0s"},
      {3723s + 500ms, "1h2m3.5s"},
      {-1500ms, "-1.5s"},
      {1000000001ns, "1.000000001s"},
  };
  for (const auto& c : cases) EXPECT_EQ(log::FormatDuration(c.d), c.want) << c.d.count();
}

TEST(Log, QuotesValuesThatNeedIt) {
  const struct {
    const char* in;
    const char* want;
  } cases[] = {
      {"plain", "plain"},
      {"", "\"\""},
      {"two words", "\"two words\""},
      {"a=b", "\"a=b\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"line\nbreak", "\"line\\nbreak\""},
      {"back\\slash", "back\\slash"},
      {"/über", "/über"},
      {"bad\xff", "\"bad\\xff\""},
      {"[de about]", "\"[de about]\""},
      // Runs kept as they are between escapes, at either end and back to back.
      {"{\"a\":\"x y\"}\t\x7f", "\"{\\\"a\\\":\\\"x y\\\"}\\t\\x7f\""},
      {"\\ ü ü\xc2\xad!", "\"\\\\ ü ü\\u00ad!\""},
  };
  for (const auto& c : cases) EXPECT_EQ(log::QuoteIfNeeded(c.in), c.want) << c.in;
}

// 2026/12/21 08:05:09 local time, the instant the record tests format.
std::chrono::system_clock::time_point recordTime() {
  std::tm tm{};
  tm.tm_year = 2026 - 1900;
  tm.tm_mon = 11;
  tm.tm_mday = 21;
  tm.tm_hour = 8;
  tm.tm_min = 5;
  tm.tm_sec = 9;
  tm.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&tm));
}

TEST(Log, RecordLineHasTimeLevelMessageAndAttributes) {
  const auto when = recordTime();
  EXPECT_EQ(log::FormatRecord(when, log::Level::Info, "request",
                              {{"method", "GET"}, {"path", "/a b"}, {"duration", std::chrono::nanoseconds(1500000)}}),
            "2026/12/21 08:05:09 INFO request method=GET path=\"/a b\" duration=1.5ms\n");
  EXPECT_EQ(log::FormatRecord(when, log::Level::Error, "failed", {{"err", New("x")}, {"n", 3}}),
            "2026/12/21 08:05:09 ERROR failed err=x n=3\n");
  EXPECT_EQ(log::FormatRecord(when, log::Level::Debug, "list", {{"path", std::vector<std::string>{""}}}),
            "2026/12/21 08:05:09 DEBUG list path=[]\n");
}

TEST(Log, JsonRecordsKeepTheNamesAndTypeTheValues) {
  const auto when = recordTime();
  log::SetFormat(log::Format::Json);
  const std::string line = log::FormatRecord(when, log::Level::Info, "request",
                                             {{"path", "/a \"b\"\n"},
                                              {"status", 200},
                                              {"bytes", std::int64_t{-1}},
                                              {"drained", true},
                                              {"uid", "42"},  // a number as free text stays a string
                                              {"duration", std::chrono::nanoseconds(1500000)}});
  log::SetFormat(log::Format::Text);
  const std::string body =
      R"("level":"INFO","msg":"request","path":"/a \"b\"\n","status":200,"bytes":-1,"drained":true,"uid":"42",)"
      R"("duration":"1.5ms"})"
      "\n";
  ASSERT_TRUE(line.starts_with(R"({"time":"2026-12-21T08:05:09)")) << line;
  // The zone offset, then the body.
  const std::size_t zone = std::string_view(R"({"time":"2026-12-21T08:05:09)").size();
  EXPECT_TRUE(line[zone] == '+' || line[zone] == '-') << line;
  EXPECT_EQ(line.substr(zone + 6), "\"," + body) << line;
}

TEST(Log, LevelsAndFormatsByName) {
  const struct {
    const char* name;
    std::optional<log::Level> want;
  } levels[] = {{"debug", log::Level::Debug}, {"INFO", log::Level::Info}, {"Warn", log::Level::Warn},
                {"error", log::Level::Error}, {"verbose", std::nullopt},  {"", std::nullopt}};
  for (const auto& c : levels) {
    const auto got = log::ParseLevel(c.name);
    EXPECT_EQ(got.has_value(), c.want.has_value()) << c.name;
    EXPECT_EQ(got.value_or(log::Level::Error), c.want.value_or(log::Level::Error)) << c.name;
  }
  EXPECT_EQ(*log::ParseFormat("JSON"), log::Format::Json);
  EXPECT_EQ(*log::ParseFormat("text"), log::Format::Text);
  EXPECT_FALSE(log::ParseFormat("logfmt").has_value());
}

TEST(Log, LongValuesAreCutWithTheirLength) {
  // Exactly at the limit, where nothing may be cut yet.
  const std::string exact(log::kMaxAttrBytes, 'a');
  EXPECT_EQ(log::Attr("k", exact).value, exact);
  const std::string huge(407000, 'b');
  // The note gives the length of the whole value, not of the part left out.
  const std::string want = std::string(log::kMaxAttrBytes, 'b') + "...[cut, 407000 bytes in all]";
  EXPECT_EQ(log::Attr("uid", huge).value, want);
  EXPECT_EQ(log::Attr("err", New(huge)).value, want);
  // A cut never splits a UTF-8 sequence: "ü" is two bytes and straddles the limit here.
  const std::string accented = std::string(log::kMaxAttrBytes - 1, 'c') + "\xc3\xbc" + "tail";
  // The limit falls between the two bytes of "ü", so the cut moves back one byte and only the "c"s
  // remain.
  EXPECT_EQ(log::Attr("path", accented).value, std::string(log::kMaxAttrBytes - 1, 'c') + "...[cut, " +
                                                   std::to_string(accented.size()) + " bytes in all]");
  std::vector<std::string> many(2000, "word");
  // The 64 bytes leave room for the note that follows the cut.
  EXPECT_LT(log::Attr("list", many).value.size(), log::kMaxAttrBytes + 64);
}

TEST(Deadline, ScopesNestWithoutExtendingAndRestore) {
  using std::chrono::milliseconds;
  EXPECT_EQ(CurrentDeadline(), Clock::time_point::max());
  // Without a deadline the caller's own limit comes back unchanged; with one, the smaller of the
  // two does.
  EXPECT_EQ(TimeLeft(milliseconds(700)), milliseconds(700));
  {
    DeadlineScope outer(Context::Background().WithDeadline(Clock::now() + 10s));
    EXPECT_LE(TimeLeft(milliseconds(60000)), milliseconds(10000));
    // Of the 10 s, 5 s are slack for a slow machine.
    EXPECT_GT(TimeLeft(milliseconds(60000)), milliseconds(5000));
    EXPECT_EQ(TimeLeft(milliseconds(100)), milliseconds(100));
    {
      DeadlineScope later(Clock::now() + 1h);  // never extends the outer deadline
      EXPECT_LE(TimeLeft(milliseconds(60000)), milliseconds(10000));
      // The earliest deadline wins whatever the nesting, so this one takes effect inside the later
      // one.
      DeadlineScope passed(Clock::now() - 1s);
      // Time left stops at 0 and does not go negative.
      EXPECT_EQ(TimeLeft(milliseconds(60000)), milliseconds(0));
      EXPECT_TRUE(DeadlinePassed());
    }
    // Leaving the inner block ended both of its scopes, which brings the outer deadline back.
    EXPECT_FALSE(DeadlinePassed());
  }
  EXPECT_EQ(CurrentDeadline(), Clock::time_point::max());
  EXPECT_EQ(Context::Background().Deadline(), Clock::time_point::max());
  const auto soon = Clock::now() + 5s;
  // Contexts follow the same rule as scopes: the later deadline, an hour on, does not move the
  // earlier one.
  EXPECT_EQ(Context::Background().WithDeadline(soon).WithCancel().WithDeadline(soon + 1h).Deadline(), soon);
}

TEST(Log, AFailureRunLogsItsFirstFailureAsAnErrorAndItsEndOnce) {
  std::vector<std::string> lines;
  log::SetSink([&](std::string_view l) { lines.emplace_back(l); });
  log::SetLevel(log::Level::Debug);
  // The first text is logged for failures, the second when a success ends the run.
  log::FailureRun run("could not store", "stores work again");
  run.Succeeded();  // no run yet: nothing
  run.Failed({{"key", "a"}});
  run.Failed({{"key", "b"}});
  run.Succeeded();
  run.Succeeded();
  // The success ended the first run, so this failure starts a new one and is an error again, not a
  // debug record.
  run.Failed({{"key", "c"}});
  // With an empty second text the end of the run is not logged, so this run adds one line, not
  // two.
  log::FailureRun quiet("could not keep", "");
  quiet.Failed({});
  quiet.Succeeded();
  log::SetSink(nullptr);
  log::SetLevel(log::Level::Info);
  const char* want[] = {"ERROR could not store key=a", "DEBUG could not store key=b", "INFO stores work again",
                        "ERROR could not store key=c", "ERROR could not keep"};
  ASSERT_EQ(lines.size(), std::size(want));
  // Searched for within the line, because each one starts with the time.
  for (size_t i = 0; i < lines.size(); ++i) EXPECT_NE(lines[i].find(want[i]), std::string::npos) << lines[i];
}

TEST(Log, LevelFiltersRecords) {
  std::vector<std::string> lines;
  log::SetSink([&](std::string_view l) { lines.emplace_back(l); });
  log::SetLevel(log::Level::Info);
  log::Debug("hidden");
  log::Info("shown");
  // The level applies from the next record on; "hidden" was dropped when it was logged and does
  // not turn up later.
  log::SetLevel(log::Level::Debug);
  log::Debug("now shown");
  log::SetSink(nullptr);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("INFO shown"), std::string::npos);
  EXPECT_NE(lines[1].find("DEBUG now shown"), std::string::npos);
}

}  // namespace
}  // namespace davsite::platform
