// The server's own set-up steps.
#include <gtest/gtest.h>

#include <cstdint>

#include "server/server_internal.h"

namespace davsite::server {
namespace {

TEST(ParsePort, DefaultsAndSigns) {
  const struct {
    const char* value;
    std::int64_t want;
  } cases[] = {
      {nullptr, 8080}, {"", 8080},      {"abc", 8080}, {"0", 8080},
      {"+9000", 9000}, {"09000", 9000}, {"-1", -1},    {"70000", 70000},
      {" 9000", 8080}, {"9000 ", 8080}, {"+", 8080},   {"99999999999999999999", 8080},
  };
  for (const auto& c : cases) EXPECT_EQ(parsePort(c.value), c.want) << (c.value ? c.value : "unset");
}

}  // namespace
}  // namespace davsite::server
