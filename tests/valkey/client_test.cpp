#include "valkey/client.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "support/process.h"
#include "support/scripted_resp.h"
#include "support/servers.h"

namespace davsite::valkey {
namespace {

using testsupport::Capture;
using testsupport::RedisServer;

const platform::Context kCtx = platform::Context::Background();

Options optionsFor(const RedisServer& server, std::string password) {
  Options opts;
  opts.addr = server.addr();
  opts.password = std::move(password);
  return opts;
}

std::string cli(const RedisServer& server, std::vector<std::string> args) {
  std::vector<std::string> argv = {"redis-cli", "-p", std::to_string(server.port())};
  if (!server.password().empty()) {
    argv.push_back("--no-auth-warning");
    argv.push_back("-a");
    argv.push_back(server.password());
  }
  argv.insert(argv.end(), args.begin(), args.end());
  return Capture(argv);
}

Options badAddress() {
  Options opts;
  opts.addr = "127.0.0.1:notaport";
  return opts;
}

TEST(ValkeyClientNew, ConnectsOrReportsWhy) {
  RedisServer secured("s3cret");
  ASSERT_TRUE(secured.Start());
  RedisServer stopped;  // never started: nothing listens on its port
  struct Case {
    const char* name;
    Options opts;
    bool ok;
  };
  const Case cases[] = {
      {"right password", optionsFor(secured, "s3cret"), true},
      {"wrong password", optionsFor(secured, "nope"), false},
      {"password required but not given", optionsFor(secured, ""), false},
      {"nothing listening", optionsFor(stopped, ""), false},
      {"bad address", badAddress(), false},
  };
  for (const auto& c : cases) {
    auto client = Client::New(c.opts);
    EXPECT_EQ(client.has_value(), c.ok) << c.name;
    if (!client) {
      EXPECT_EQ(platform::Text(client.error()).find("nope"), std::string::npos) << "password in error text";
    }
  }
}

class ValkeyClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.Start());
    auto client = Client::New(optionsFor(server_, ""));
    ASSERT_TRUE(client.has_value()) << platform::Text(client.error());
    client_ = *client;
  }
  RedisServer server_;
  std::shared_ptr<Client> client_;
};

TEST_F(ValkeyClientTest, ValuesAreBinarySafe) {
  std::string big(5 << 20, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 131);
  const std::string values[] = {std::string("\0\r\n$3\r\n", 7), "", "plain", big};
  const std::string key = std::string("k\0\r\n ey", 7);
  for (const auto& value : values) {
    ASSERT_EQ(client_->Set(kCtx, key, value, 60), nullptr);
    auto got = client_->Get(kCtx, key);
    ASSERT_TRUE(got.has_value());
    ASSERT_TRUE(got->has_value());
    EXPECT_EQ(**got, value);
  }
}

// Malformed or truncated replies are errors of that call, never a value and never a crash.
TEST(ValkeyClientGet, MalformedRepliesAreErrors) {
  const std::vector<std::string> replies = {"\r\n", "$\r\n", "$-2\r\n", "$5\r\nab", "$2\r\nabXY", ":1\r\n", "*1\r\n$1\r\na\r\n",
                                  "$x\r\n", std::string(5000, '$')};
  for (const std::string& reply : replies) {
    testsupport::ScriptedRespServer server({reply});
    Options opts;
    opts.addr = server.addr();
    auto client = Client::New(opts);
    ASSERT_TRUE(client.has_value()) << reply;
    auto got = (*client)->Get(kCtx, "k");
    EXPECT_FALSE(got.has_value()) << reply;
  }
}

TEST_F(ValkeyClientTest, GetManyAnswersEachKeyInOrder) {
  std::string big(3 << 20, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
  ASSERT_EQ(client_->Set(kCtx, "a", "1", 60), nullptr);
  ASSERT_EQ(client_->Set(kCtx, "big", big, 60), nullptr);
  ASSERT_EQ(client_->Set(kCtx, "crlf", "\r\n$1\r\n", 60), nullptr);
  cli(server_, {"LPUSH", "list", "x"});
  const std::string_view keys[] = {"a", "absent", "big", "list", "crlf", "a"};
  auto got = client_->GetMany(kCtx, keys);
  ASSERT_EQ(got.size(), 6u);
  EXPECT_EQ(got[0].value(), "1");
  EXPECT_EQ(got[1].value(), std::nullopt);
  EXPECT_EQ(got[2].value(), big);
  ASSERT_FALSE(got[3].has_value());  // an error reply answers its own key only
  EXPECT_NE(platform::Text(got[3].error()).find("WRONGTYPE"), std::string::npos);
  EXPECT_EQ(got[4].value(), "\r\n$1\r\n");
  EXPECT_EQ(got[5].value(), "1");
  EXPECT_EQ(client_->Get(kCtx, "a")->value(), "1");  // the connection is still in step
}

// Replies for a pipeline of two keys: whatever is broken fails that key and every later one.
TEST(ValkeyClientGet, PipelinedRepliesThatDoNotAddUp) {
  const struct {
    std::string reply;
    bool first_ok, second_ok;
  } cases[] = {
      {"$1\r\na\r\n$-1\r\n", true, true},
      {"-ERR no\r\n$1\r\nb\r\n", false, true},
      {"$1\r\na\r\n", true, false},                  // the second reply never comes
      {"$1\r\na\r\n$2\r\nbc\r\n:1\r\n", false, false},  // bytes nobody asked for
      {"$1\r\na\r\n%2\r\n", true, false},
  };
  for (const auto& c : cases) {
    testsupport::ScriptedRespServer server({c.reply});
    Options opts;
    opts.addr = server.addr();
    auto client = Client::New(opts);
    ASSERT_TRUE(client.has_value()) << c.reply;
    const std::string_view keys[] = {"k1", "k2"};
    auto got = (*client)->GetMany(kCtx, keys);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].has_value(), c.first_ok) << c.reply;
    EXPECT_EQ(got[1].has_value(), c.second_ok) << c.reply;
  }
}

TEST_F(ValkeyClientTest, MissDeleteExpireAndErrorReplies) {
  auto miss = client_->Get(kCtx, "absent");
  ASSERT_TRUE(miss.has_value());
  EXPECT_FALSE(miss->has_value());

  ASSERT_EQ(client_->Set(kCtx, "k", "v", 90000), nullptr);
  EXPECT_EQ(cli(server_, {"TTL", "k"}), "90000");
  ASSERT_EQ(client_->Expire(kCtx, "k", 1234), nullptr);
  EXPECT_EQ(cli(server_, {"TTL", "k"}), "1234");
  ASSERT_EQ(client_->Del(kCtx, "k"), nullptr);
  EXPECT_FALSE(client_->Get(kCtx, "k")->has_value());
  EXPECT_EQ(client_->Del(kCtx, "k"), nullptr);           // deleting a missing key is fine
  EXPECT_EQ(client_->Expire(kCtx, "k", 10), nullptr);    // so is renewing one

  cli(server_, {"LPUSH", "list", "x"});
  auto wrong = client_->Get(kCtx, "list");
  ASSERT_FALSE(wrong.has_value());
  EXPECT_NE(platform::Text(wrong.error()).find("WRONGTYPE"), std::string::npos);
  EXPECT_NE(client_->Set(kCtx, "k", "v", 0), nullptr);  // the server refuses EX 0
  // The connection stays usable after error replies.
  EXPECT_EQ(client_->Set(kCtx, "k", "v", 5), nullptr);

  platform::Context canceled = kCtx.WithCancel();
  canceled.Cancel();
  EXPECT_FALSE(client_->Get(canceled, "k").has_value());
}

TEST_F(ValkeyClientTest, ScanWalksEveryMatchingKey) {
  for (int i = 0; i < 300; ++i) ASSERT_EQ(client_->Set(kCtx, "p:" + std::to_string(i), "v", 60), nullptr);
  ASSERT_EQ(client_->Set(kCtx, "other", "v", 60), nullptr);
  std::set<std::string> seen;
  std::uint64_t cursor = 0;
  int pages = 0;
  do {
    auto page = client_->Scan(kCtx, cursor, "p:*");
    ASSERT_TRUE(page.has_value());
    seen.insert(page->keys.begin(), page->keys.end());
    cursor = page->cursor;
    ++pages;
  } while (cursor != 0);
  EXPECT_EQ(seen.size(), 300u);
  EXPECT_EQ(seen.count("other"), 0u);
  EXPECT_GT(pages, 1);
}

TEST_F(ValkeyClientTest, ConcurrentUseKeepsValuesApart) {
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 16; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        const std::string key = "t" + std::to_string(t) + ":" + std::to_string(i);
        if (client_->Set(kCtx, key, key + "-value", 60)) ++wrong;
        auto got = client_->Get(kCtx, key);
        if (!got || !*got || **got != key + "-value") ++wrong;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST_F(ValkeyClientTest, ReconnectsAfterTheServerComesBack) {
  ASSERT_EQ(client_->Set(kCtx, "k", "v", 60), nullptr);
  server_.Stop();
  EXPECT_FALSE(client_->Get(kCtx, "k").has_value());
  EXPECT_NE(client_->Set(kCtx, "k", "v", 60), nullptr);
  EXPECT_FALSE(client_->Scan(kCtx, 0, "*").has_value());
  ASSERT_TRUE(server_.Start());
  // The restarted server is empty; the pool dials a fresh connection by itself.
  auto got = client_->Get(kCtx, "k");
  ASSERT_TRUE(got.has_value()) << platform::Text(got.error());
  EXPECT_FALSE(got->has_value());
  EXPECT_EQ(client_->Set(kCtx, "k", "again", 60), nullptr);
  EXPECT_EQ(**client_->Get(kCtx, "k"), "again");
}

}  // namespace
}  // namespace davsite::valkey
