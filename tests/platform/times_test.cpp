#include "platform/times.h"

#include <gtest/gtest.h>

namespace davsite::platform {
namespace {

TEST(RFC3339, FormatsFractionAndZone) {
  struct Case {
    Time t;
    const char* want;
  };
  const Case cases[] = {
      {Time::Epoch(), "1970-01-01T00:00:00Z"},
      {Time{1714557600, 500000000, 7200}, "2024-05-01T12:00:00.5+02:00"},
      {Time{1714557600, 123456789, -34200}, "2024-05-01T00:30:00.123456789-09:30"},
      {Time{1714557600, 1000, 0}, "2024-05-01T10:00:00.000001Z"},
      {Time{}, "0001-01-01T00:00:00Z"},
      {Time{-1, 999999999, 0}, "1969-12-31T23:59:59.999999999Z"},
      {Time{951782400, 0, 0}, "2000-02-29T00:00:00Z"},
  };
  for (const auto& c : cases) {
    auto got = FormatRFC3339Nano(c.t);
    ASSERT_TRUE(got.has_value()) << c.want;
    EXPECT_EQ(*got, c.want);
    auto back = ParseRFC3339(*got);
    ASSERT_TRUE(back.has_value()) << c.want;
    EXPECT_EQ(*back, c.t) << c.want;
  }
}

TEST(RFC3339, RefusesYearsOutsideFourDigits) {
  EXPECT_FALSE(FormatRFC3339Nano(Time{253402300800, 0, 0}).has_value());  // year 10000
  EXPECT_FALSE(FormatRFC3339Nano(Time{-62167219201, 0, 0}).has_value());  // year -1
  EXPECT_TRUE(FormatRFC3339Nano(Time{253402300799, 0, 0}).has_value());   // 9999-12-31
  std::string out = "kept";
  const error err = platform::ErrorOf(AppendRFC3339Nano(out, Time{253402300800, 0, 0}));
  EXPECT_EQ(Text(err), "AppendRFC3339Nano: year outside of range [0,9999]");
  EXPECT_EQ(out, "kept");
}

TEST(RFC3339, RejectsMalformedText) {
  for (const char* text :
       {"", "2024-05-01", "2024-05-01T10:00:00", "2024-13-01T10:00:00Z", "2023-02-29T10:00:00Z", "2024-05-01T24:00:00Z",
        "2024-05-01T10:00:00.Z", "2024-05-01T10:00:00+0200", "2024-05-01T10:00:00Zjunk", "Mon, 02 Jan 2006"}) {
    EXPECT_FALSE(ParseRFC3339(text).has_value()) << text;
  }
}

TEST(RFC1123, ParsesHttpDates) {
  struct Case {
    const char* text;
    bool ok;
    std::int64_t unix_seconds;
  };
  const Case cases[] = {
      {"Wed, 01 May 2024 10:00:00 GMT", true, 1714557600},
      {"Thu, 01 Jan 1970 00:00:00 GMT", true, 0},
      {"Sat, 29 Feb 2020 23:59:59 UTC", true, 1583020799},
      {"Wed, 01 May 2024 10:00:00", false, 0},
      {"2024-05-01T10:00:00Z", false, 0},
      {"Wed, 1 May 2024 10:00:00 GMT", false, 0},
      {"Xyz, 01 May 2024 10:00:00 GMT", false, 0},
      {"Wed, 31 Feb 2024 10:00:00 GMT", false, 0},
      {"", false, 0},
  };
  for (const auto& c : cases) {
    auto got = ParseRFC1123(c.text);
    ASSERT_EQ(got.has_value(), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(*got, (Time{c.unix_seconds, 0, 0})) << c.text;
    }
  }
}

TEST(Time, AfterComparesInstantsAcrossZones) {
  const Time a{1000, 0, 3600};
  const Time b{1000, 0, 0};
  EXPECT_FALSE(a.After(b));
  EXPECT_FALSE(b.After(a));
  EXPECT_TRUE((Time{1000, 1, 0}).After(b));
  EXPECT_TRUE(b.After(Time::Epoch()));
  EXPECT_TRUE(Time{}.IsZero());
}

}  // namespace
}  // namespace davsite::platform
