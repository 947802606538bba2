#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "internal/recording.h"
#include "platform/log.h"

namespace davsite::answers {
namespace {

// A recording keeps what its thread wrote, records without their time; a replay writes the
// same records with the time of the replay, and an outer recording sees what an inner one
// kept and what a replay wrote.
TEST(Recording, IsWrittenAgainByAReplay) {
  std::vector<std::string> lines;
  platform::log::SetSink([&](std::string_view l) { lines.emplace_back(l); });
  platform::log::SetLevel(platform::log::Level::Debug);
  Recorded inner, outer;
  {
    Recording outside;
    {
      Recording inside;
      platform::log::Debug("cache hit", {{"key", "read:/a"}});
      platform::log::Stdout("layout:  true\n");
      inner = inside.Kept();
    }
    platform::log::Info("path for lang", {{"path", std::vector<std::string>{"de", "a"}}});
    outer = outside.Kept();
  }
  platform::log::Info("not recorded");
  std::thread([] { platform::log::Info("another thread"); }).join();
  ASSERT_EQ(lines.size(), 4u);
  const std::vector<std::string> first(lines.begin(), lines.end());
  lines.clear();
  Replay(outer);
  platform::log::SetLevel(platform::log::Level::Info);
  Replay(inner);  // the debug record is below the level now
  platform::log::SetSink(nullptr);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].substr(20), first[0].substr(20));
  EXPECT_EQ(lines[1].substr(20), first[1].substr(20));
  EXPECT_NE(lines[1].find("INFO path for lang path=\"[de a]\""), std::string::npos);
  EXPECT_FALSE(outer.Empty());
  EXPECT_GT(outer.Bytes(), inner.Bytes());
}

}  // namespace
}  // namespace davsite::answers
