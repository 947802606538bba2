// The common ground of the cached-client tests: a real redis-server with a Valkey client on
// it, an in-memory source, the captured log, and ways to look at what redis holds. Each test
// class fills the source and makes the cached client with its own refresh period.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "filesystem/cache/cache.h"
#include "support/log_capture.h"
#include "support/memory_fs.h"
#include "support/process.h"
#include "support/servers.h"

namespace davsite::filesystem::testing {

inline const platform::Context kCtx = platform::Context::Background();
inline const Time kMTime{1714557600, 0, 0};

class CacheFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(redis_.Start());
    valkey::Options opts;
    opts.addr = redis_.addr();
    auto client = valkey::Client::New(opts);
    ASSERT_TRUE(client.has_value());
    valkey_ = *client;
  }

  // The value stored under key, or "<none>".
  std::string stored(const std::string& key) {
    auto got = valkey_->Get(kCtx, key);
    return got && *got ? **got : "<none>";
  }

  testsupport::LogCapture logs_;
  testsupport::RedisServer redis_;
  std::shared_ptr<valkey::Client> valkey_;
  std::shared_ptr<testsupport::MemoryFS> source_ = std::make_shared<testsupport::MemoryFS>();
  std::shared_ptr<CachedClient> cache_;
};

}  // namespace davsite::filesystem::testing
