#include "valkey/client.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "internal/conn.h"
#include "platform/deadline.h"

#include "support/fake_valkey.h"
#include "support/process.h"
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
    ASSERT_EQ(platform::ErrorOf(client_->Set(kCtx, key, value, 60)), nullptr);
    auto got = client_->Get(kCtx, key);
    ASSERT_TRUE(got.has_value());
    ASSERT_TRUE(got->has_value());
    EXPECT_EQ(**got, value);
  }
}

// Malformed or truncated replies are errors of that call, never a value and never a crash.
TEST(ValkeyClientGet, MalformedRepliesAreErrors) {
  const std::vector<std::string> replies = {"\r\n",
                                            "$\r\n",
                                            "$-2\r\n",
                                            "$5\r\nab",
                                            "$2\r\nabXY",
                                            ":1\r\n",
                                            "*1\r\n$1\r\na\r\n",
                                            "$x\r\n",
                                            std::string(5000, '$')};
  for (const std::string& reply : replies) {
    testsupport::FakeValkey server(testsupport::FakeValkey::Scripted({reply}));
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
  ASSERT_EQ(platform::ErrorOf(client_->Set(kCtx, "a", "1", 60)), nullptr);
  ASSERT_EQ(platform::ErrorOf(client_->Set(kCtx, "big", big, 60)), nullptr);
  ASSERT_EQ(platform::ErrorOf(client_->Set(kCtx, "crlf", "\r\n$1\r\n", 60)), nullptr);
  server_.Cli({"LPUSH", "list", "x"});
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
      {"$1\r\na\r\n", true, false},                     // the second reply never comes
      {"$1\r\na\r\n$2\r\nbc\r\n:1\r\n", false, false},  // bytes nobody asked for
      {"$1\r\na\r\n%2\r\n", true, false},
  };
  for (const auto& c : cases) {
    testsupport::FakeValkey server(testsupport::FakeValkey::Scripted({c.reply}));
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

  ASSERT_EQ(platform::ErrorOf(client_->Set(kCtx, "k", "v", 90000)), nullptr);
  EXPECT_EQ(server_.Cli({"TTL", "k"}), "90000");
  ASSERT_EQ(platform::ErrorOf(client_->Expire(kCtx, "k", 1234)), nullptr);
  EXPECT_EQ(server_.Cli({"TTL", "k"}), "1234");
  ASSERT_EQ(platform::ErrorOf(client_->Del(kCtx, "k")), nullptr);
  EXPECT_FALSE(client_->Get(kCtx, "k")->has_value());
  EXPECT_EQ(platform::ErrorOf(client_->Del(kCtx, "k")), nullptr);         // deleting a missing key is fine
  EXPECT_EQ(platform::ErrorOf(client_->Expire(kCtx, "k", 10)), nullptr);  // so is renewing one

  server_.Cli({"LPUSH", "list", "x"});
  auto wrong = client_->Get(kCtx, "list");
  ASSERT_FALSE(wrong.has_value());
  EXPECT_NE(platform::Text(wrong.error()).find("WRONGTYPE"), std::string::npos);
  EXPECT_NE(platform::ErrorOf(client_->Set(kCtx, "k", "v", 0)), nullptr);  // the server refuses EX 0
  // The connection stays usable after error replies.
  EXPECT_EQ(platform::ErrorOf(client_->Set(kCtx, "k", "v", 5)), nullptr);

  platform::Context canceled = kCtx.WithCancel();
  canceled.Cancel();
  EXPECT_FALSE(client_->Get(canceled, "k").has_value());
}

// A short lock: taken only when free, with its expiry in milliseconds, and released only by
// the holder of its token.
TEST_F(ValkeyClientTest, ConditionalSetAndDelete) {
  auto taken = client_->SetIfAbsent(kCtx, "lock", "token-a", std::chrono::seconds(60));
  ASSERT_TRUE(taken.has_value()) << platform::Text(taken.error());
  EXPECT_TRUE(*taken);
  const int pttl = std::stoi(server_.Cli({"PTTL", "lock"}));
  EXPECT_GT(pttl, 1000);
  EXPECT_LE(pttl, 60000);
  const struct {
    const char* name;
    bool set;  // SetIfAbsent, else DeleteIfEquals
    const char* value;
    bool done;
    const char* after;  // the lock's value afterwards
  } steps[] = {
      {"taken lock", true, "token-b", false, "token-a"},
      {"release by another token", false, "token-b", false, "token-a"},
      {"release by its token", false, "token-a", true, ""},
      {"release of a free lock", false, "token-a", false, ""},
      {"free lock", true, "token-b", true, "token-b"},
  };
  for (const auto& s : steps) {
    auto got = s.set ? client_->SetIfAbsent(kCtx, "lock", s.value, std::chrono::seconds(60))
                     : client_->DeleteIfEquals(kCtx, "lock", s.value);
    ASSERT_TRUE(got.has_value()) << s.name << ": " << platform::Text(got.error());
    EXPECT_EQ(*got, s.done) << s.name;
    EXPECT_EQ(server_.Cli({"GET", "lock"}), s.after) << s.name;
  }
  server_.Cli({"LPUSH", "list", "x"});
  EXPECT_FALSE(client_->DeleteIfEquals(kCtx, "list", "x").has_value()) << "the script's error reply is an error";
}

TEST_F(ValkeyClientTest, ScanWalksEveryMatchingKey) {
  for (int i = 0; i < 300; ++i)
    ASSERT_EQ(platform::ErrorOf(client_->Set(kCtx, "p:" + std::to_string(i), "v", 60)), nullptr);
  ASSERT_EQ(platform::ErrorOf(client_->Set(kCtx, "other", "v", 60)), nullptr);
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
        if (!client_->Set(kCtx, key, key + "-value", 60)) ++wrong;
        auto got = client_->Get(kCtx, key);
        if (!got || !*got || **got != key + "-value") ++wrong;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST_F(ValkeyClientTest, ReconnectsAfterTheServerComesBack) {
  ASSERT_EQ(platform::ErrorOf(client_->Set(kCtx, "k", "v", 60)), nullptr);
  server_.Stop();
  EXPECT_FALSE(client_->Get(kCtx, "k").has_value());
  EXPECT_NE(platform::ErrorOf(client_->Set(kCtx, "k", "v", 60)), nullptr);
  EXPECT_FALSE(client_->Scan(kCtx, 0, "*").has_value());
  ASSERT_TRUE(server_.Start());
  // Calls fail at once until the backoff after the failed dials ends (at most a second);
  // then the pool dials a fresh connection by itself. The restarted server is empty.
  platform::Result<std::optional<std::string>> got = std::unexpected(platform::New("not asked yet"));
  EXPECT_TRUE(
      testsupport::Eventually([&] { return (got = client_->Get(kCtx, "k")).has_value(); }, std::chrono::seconds(5)))
      << platform::Text(got.error());
  ASSERT_TRUE(got.has_value());
  EXPECT_FALSE(got->has_value());
  EXPECT_EQ(platform::ErrorOf(client_->Set(kCtx, "k", "again", 60)), nullptr);
  EXPECT_EQ(**client_->Get(kCtx, "k"), "again");
}

// A restart while the client is idle: its pooled connection was closed by the server that
// ended, and the first command after the restart must not be sent on it (with the content
// source also down, that failed lookup would have failed a cached page).
TEST_F(ValkeyClientTest, AConnectionClosedWhileIdleIsNotUsedAgain) {
  ASSERT_EQ(platform::ErrorOf(client_->Set(kCtx, "k", "v", 60)), nullptr);
  server_.Stop();
  ASSERT_TRUE(server_.Start());
  auto got = client_->Get(kCtx, "k");
  ASSERT_TRUE(got.has_value()) << platform::Text(got.error());
  EXPECT_FALSE(got->has_value());
  EXPECT_EQ(platform::ErrorOf(client_->Set(kCtx, "k", "again", 60)), nullptr);
}

// Many threads storing and reading one multi-megabyte value at once (an image source that
// every request for the image stores): every call waits its turn instead of failing. The
// short command timeout makes the server's queueing visible on a fast machine; calls that
// all move at once each wait for the others for longer than that.
TEST_F(ValkeyClientTest, LargeValuesFromManyThreadsWaitTheirTurn) {
  Options opts = optionsFor(server_, "");
  opts.command_timeout = std::chrono::milliseconds(150);
  auto client = Client::New(opts);
  ASSERT_TRUE(client.has_value());
  std::string big(5 << 20, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 13);
  std::mutex mu;
  std::vector<std::string> failures;
  std::vector<std::thread> threads;
  for (int t = 0; t < 32; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 3; ++i) {
        std::string failure;
        if (auto set = (*client)->Set(kCtx, "source", big, 60); !set) {
          failure = "SET: " + platform::Text(set.error());
        } else if (auto got = (*client)->Get(kCtx, "source"); !got) {
          failure = "GET: " + platform::Text(got.error());
        } else if (!*got || **got != big) {
          failure = "GET: wrong value";
        }
        if (!failure.empty()) {
          std::lock_guard lock(mu);
          failures.push_back(failure);
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_TRUE(failures.empty()) << failures.size() << " failed calls, first: " << failures.front();
}

// What one GET does with a reply that comes slowly, under the bounds of its call.
TEST(ValkeyClientBounds, OneCallWithinItsBounds) {
  using std::chrono::milliseconds;
  const std::string value(64 << 10, 'v');
  std::vector<std::string> trickle = {"$" + std::to_string(value.size()) + "\r\n"};
  for (size_t i = 0; i < value.size(); i += 16 << 10) trickle.push_back(value.substr(i, 16 << 10));
  trickle.back() += "\r\n";
  const struct {
    const char* name;
    std::vector<std::string> pieces;
    milliseconds pause;
    milliseconds command_timeout;
    std::optional<milliseconds> thread_deadline, context_deadline;
    bool ok;
  } cases[] = {
      {"prompt reply", {"$1\r\na\r\n"}, milliseconds(0), milliseconds(1000), {}, {}, true},
      {"a reply that stalls", {"$1\r\n", "a\r\n"}, milliseconds(600), milliseconds(100), {}, {}, false},
      // Five pauses of 150 ms: longer than the command timeout in all, never without progress.
      {"a value that keeps moving", trickle, milliseconds(150), milliseconds(400), {}, {}, true},
      {"the thread's deadline comes first",
       {"$1\r\n", "a\r\n"},
       milliseconds(600),
       milliseconds(5000),
       milliseconds(100),
       {},
       false},
      {"the context's deadline comes first",
       {"$1\r\n", "a\r\n"},
       milliseconds(600),
       milliseconds(5000),
       {},
       milliseconds(100),
       false},
  };
  for (const auto& c : cases) {
    testsupport::FakeValkey server(testsupport::FakeValkey::Scripted(c.pieces, c.pause));
    Options opts;
    opts.addr = server.addr();
    opts.command_timeout = c.command_timeout;
    auto client = Client::New(opts);
    ASSERT_TRUE(client.has_value()) << c.name;
    platform::Context ctx = kCtx;
    if (c.context_deadline) ctx = kCtx.WithDeadline(platform::Clock::now() + *c.context_deadline);
    std::optional<platform::DeadlineScope> scope;
    if (c.thread_deadline) scope.emplace(platform::Clock::now() + *c.thread_deadline);
    auto got = (*client)->Get(ctx, "k");
    EXPECT_EQ(got.has_value(), c.ok) << c.name << ": " << (got ? "" : platform::Text(got.error()));
  }
}

// A call whose deadline has passed fails without using a connection: the one scripted
// reply is still there for the next call.
TEST(ValkeyClientBounds, PassedDeadlineFailsAtOnce) {
  const struct {
    const char* name;
    bool thread_scope;
  } cases[] = {{"context", false}, {"thread", true}};
  for (const auto& c : cases) {
    testsupport::FakeValkey server(testsupport::FakeValkey::Scripted({"$1\r\na\r\n"}));
    Options opts;
    opts.addr = server.addr();
    auto client = Client::New(opts);
    ASSERT_TRUE(client.has_value()) << c.name;
    const auto past = platform::Clock::now() - std::chrono::milliseconds(1);
    {
      std::optional<platform::DeadlineScope> scope;
      if (c.thread_scope) scope.emplace(past);
      const platform::Context ctx = c.thread_scope ? kCtx : kCtx.WithDeadline(past);
      EXPECT_FALSE((*client)->Get(ctx, "k").has_value()) << c.name;
      EXPECT_NE(platform::ErrorOf((*client)->Set(ctx, "k", "v", 60)), nullptr) << c.name;
    }
    auto got = (*client)->Get(kCtx, "k");
    ASSERT_TRUE(got.has_value()) << c.name << ": " << platform::Text(got.error());
    EXPECT_EQ(got->value_or(""), "a") << c.name;
  }
}

// A redis-server that can be paused (SIGSTOP) to play a hung server.
class PausableRedis {
 public:
  ~PausableRedis() { Resume(); }
  bool Start() {
    return process_.Start({"redis-server", "--port", std::to_string(port_), "--bind", "127.0.0.1", "--save", "",
                           "--appendonly", "no", "--dir", dir_.path().string()},
                          dir_.path() / "redis.log") &&
           testsupport::WaitForPort(port_);
  }
  void Pause() { ::kill(process_.pid(), SIGSTOP); }
  void Resume() { ::kill(process_.pid(), SIGCONT); }
  std::string addr() const { return "127.0.0.1:" + std::to_string(port_); }

 private:
  testsupport::TempDir dir_{"davsite-redis"};
  int port_ = testsupport::FreePort();
  testsupport::Process process_;
};

// A command that times out on a hung server drops its connection: the reply that arrives
// once the server resumes must not be read as the answer to a later command.
TEST(ValkeyClientBounds, StalledConnectionIsDropped) {
  PausableRedis redis;
  ASSERT_TRUE(redis.Start());
  Options opts;
  opts.addr = redis.addr();
  opts.command_timeout = std::chrono::milliseconds(200);
  auto client = Client::New(opts);
  ASSERT_TRUE(client.has_value());
  ASSERT_EQ(platform::ErrorOf((*client)->Set(kCtx, "first", "1", 60)), nullptr);
  ASSERT_EQ(platform::ErrorOf((*client)->Set(kCtx, "second", "2", 60)), nullptr);
  redis.Pause();
  EXPECT_FALSE((*client)->Get(kCtx, "first").has_value());
  redis.Resume();
  // The client backs off for a moment after the stall; it comes back by itself.
  platform::Result<std::optional<std::string>> got = std::unexpected(platform::New("not tried"));
  for (int i = 0; i < 200 && !got; ++i) {
    got = (*client)->Get(kCtx, "second");
    if (!got) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(got.has_value()) << platform::Text(got.error());
  EXPECT_EQ(got->value_or(""), "2");
}

// A listener on 127.0.0.1 that answers PING on its first connection only; every later
// connection is closed at once, as by a server that accepts and then fails. Counts the
// connections it accepts.
class FailingServer {
 public:
  FailingServer() {
    fd_ = testsupport::ListenLoopback(port_, 128);
    thread_ = std::thread([this] {
      for (int c; (c = ::accept(fd_, nullptr, nullptr)) >= 0;) {
        if (accepted_++ == 0) {
          char buf[256];
          if (::recv(c, buf, sizeof buf, 0) > 0) (void)::send(c, "+PONG\r\n", 7, MSG_NOSIGNAL);
        }
        ::close(c);
      }
    });
  }
  ~FailingServer() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }
  std::string addr() const { return "127.0.0.1:" + std::to_string(port_); }
  int accepted() const { return accepted_.load(); }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::atomic<int> accepted_{0};
  std::thread thread_;
};

// After a failed dial the client waits before it dials again, and callers in the meantime
// fail at once: a hundred calls in a row cost a few dials, not a hundred.
TEST(ValkeyClientReconnect, FailedDialsBackOff) {
  FailingServer server;
  Options opts;
  opts.addr = server.addr();
  auto client = Client::New(opts);
  ASSERT_TRUE(client.has_value()) << platform::Text(client.error());
  for (int i = 0; i < 100; ++i) EXPECT_FALSE((*client)->Get(kCtx, "k").has_value());
  EXPECT_GE(server.accepted(), 2);  // the first connection, and at least one new dial
  EXPECT_LE(server.accepted(), 6);
}

// Once a dial has failed, many threads calling at once still cost few dials: one probe at a
// time after each backoff.
TEST(ValkeyClientReconnect, ConcurrentCallersDoNotStormADeadServer) {
  FailingServer server;
  Options opts;
  opts.addr = server.addr();
  auto client = Client::New(opts);
  ASSERT_TRUE(client.has_value()) << platform::Text(client.error());
  // The pooled connection fails, then a dial does.
  for (int i = 0; i < 2; ++i) EXPECT_FALSE((*client)->Get(kCtx, "k").has_value());
  ASSERT_EQ(server.accepted(), 2);
  std::vector<std::thread> threads;
  for (int t = 0; t < 16; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 50; ++i) (void)(*client)->Set(kCtx, "k", "v", 60);
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_LE(server.accepted(), 8);
}

// A socket bound to a port and connected to that same port on the same address talks to
// itself; the client must never take that for a server.
TEST(ValkeyClientDial, ConnectionToItselfIsRefused) {
  const int port = testsupport::FreePort();
  {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_FALSE(IsSelfConnected(fd)) << "not connected yet";
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << std::strerror(errno);
    EXPECT_TRUE(IsSelfConnected(fd));
    ::close(fd);
  }
  {
    RedisServer redis;
    ASSERT_TRUE(redis.Start());
    auto conn = Conn::Open("127.0.0.1", redis.port(), std::chrono::milliseconds(500));
    ASSERT_TRUE(conn.has_value()) << platform::Text(conn.error());
    EXPECT_FALSE(IsSelfConnected((*conn)->fd())) << "a connection to a server";
  }
  // The dial itself: bound to the port it dials, where nothing listens (another port: the
  // first one's connection lingers in TIME_WAIT).
  const int other = testsupport::FreePort();
  auto conn = Conn::Open("127.0.0.1", other, std::chrono::milliseconds(500), other);
  ASSERT_FALSE(conn.has_value());
  EXPECT_NE(platform::Text(conn.error()).find("itself"), std::string::npos) << platform::Text(conn.error());
}

}  // namespace
}  // namespace davsite::valkey

namespace davsite::valkey {
namespace {

// A tracked read reports its generation and the key's time to live, and the server then
// reports a change of the key to the listener.
TEST_F(ValkeyClientTest, TrackedReadsReportTimeToLiveAndChanges) {
  struct Listener : InvalidationListener {
    std::mutex mu;
    std::vector<std::string> keys;
    void Invalidated(std::string_view key) override {
      std::lock_guard lock(mu);
      keys.emplace_back(key);
    }
    void InvalidatedAll() override {}
  };
  Options opts = optionsFor(server_, "");
  opts.tracking = true;
  auto tracking = Client::New(opts);
  ASSERT_TRUE(tracking.has_value());
  ASSERT_TRUE((*tracking)->WaitTracking(Clock::now() + std::chrono::seconds(10)));
  auto listener = std::make_shared<Listener>();
  (*tracking)->SetInvalidationListener(listener);
  ASSERT_EQ(platform::ErrorOf(client_->Set(kCtx, "a", "1", 100)), nullptr);
  ASSERT_EQ(server_.Cli({"SET", "b", "2"}), "OK");
  const std::string_view keys[] = {"a", "b", "missing"};
  Tracked tracked[3];
  auto got = (*tracking)->GetMany(kCtx, keys, tracked);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0]->value(), "1");
  EXPECT_EQ(got[1]->value(), "2");
  EXPECT_FALSE(got[2]->has_value());
  const auto generation = (*tracking)->TrackingGeneration();
  EXPECT_NE(generation, 0u);
  for (const Tracked& t : tracked) EXPECT_EQ(t.generation, generation);
  EXPECT_GT(tracked[0].pttl_ms, 0);
  EXPECT_LE(tracked[0].pttl_ms, 100000);
  EXPECT_EQ(tracked[1].pttl_ms, -1);
  EXPECT_EQ(tracked[2].pttl_ms, -2);
  // An untracked read of "c" is not reported; the tracked ones are.
  ASSERT_EQ(server_.Cli({"SET", "c", "3"}), "OK");
  ASSERT_TRUE((*tracking)->Get(kCtx, "c").has_value());
  for (const char* k : {"c", "a", "b"}) ASSERT_EQ(server_.Cli({"SET", k, "new"}), "OK");
  std::vector<std::string> seen;
  testsupport::Eventually(
      [&] {
        std::lock_guard lock(listener->mu);
        seen = listener->keys;
        return seen.size() >= 2;
      },
      std::chrono::seconds(10));
  EXPECT_EQ(seen, (std::vector<std::string>{"a", "b"}));
}

// With a key prefix every key goes to the server behind it and comes back without it:
// reads, writes, locks, expiries, SCAN (which sees no other site's keys, also when the
// prefix holds glob characters) and the reports of tracked reads.
TEST_F(ValkeyClientTest, KeyPrefixIsPutBeforeEveryKeyAndTakenOffAnswers) {
  struct Listener : InvalidationListener {
    std::mutex mu;
    std::vector<std::string> keys;
    void Invalidated(std::string_view key) override {
      std::lock_guard lock(mu);
      keys.emplace_back(key);
    }
    void InvalidatedAll() override {}
  };
  const std::string prefix = "s*[1]:";
  Options opts = optionsFor(server_, "");
  opts.key_prefix = prefix;
  opts.tracking = true;
  auto site = Client::New(opts);
  ASSERT_TRUE(site.has_value());
  ASSERT_TRUE((*site)->WaitTracking(Clock::now() + std::chrono::seconds(10)));
  auto listener = std::make_shared<Listener>();
  (*site)->SetInvalidationListener(listener);

  ASSERT_EQ(platform::ErrorOf(client_->Set(kCtx, "webdav:read:other", "another site", 100)), nullptr);
  ASSERT_EQ(platform::ErrorOf((*site)->Set(kCtx, "webdav:read:a", "1", 100)), nullptr);
  EXPECT_EQ(server_.Cli({"GET", prefix + "webdav:read:a"}), "1");
  EXPECT_EQ(server_.Cli({"EXISTS", "webdav:read:a"}), "0");
  EXPECT_EQ((*site)->Get(kCtx, "webdav:read:a")->value(), "1");
  EXPECT_FALSE((*site)->Get(kCtx, "webdav:read:other")->has_value());
  std::string value;
  EXPECT_TRUE(*(*site)->GetInto(kCtx, "webdav:read:a", value, [](const char*, std::size_t, std::size_t) {}));
  EXPECT_EQ(value, "1");

  EXPECT_TRUE(*(*site)->SetIfAbsent(kCtx, "lock", "me", std::chrono::seconds(10)));
  EXPECT_EQ(server_.Cli({"GET", prefix + "lock"}), "me");
  EXPECT_TRUE(*(*site)->DeleteIfEquals(kCtx, "lock", "me"));
  EXPECT_EQ(server_.Cli({"EXISTS", prefix + "lock"}), "0");
  ASSERT_EQ(platform::ErrorOf((*site)->Expire(kCtx, "webdav:read:a", 500)), nullptr);
  EXPECT_EQ(server_.Cli({"TTL", prefix + "webdav:read:a"}), "500");

  std::vector<std::string> scanned;
  std::uint64_t cursor = 0;
  do {
    auto page = (*site)->Scan(kCtx, cursor, "webdav:read:*");
    ASSERT_TRUE(page.has_value());
    scanned.insert(scanned.end(), page->keys.begin(), page->keys.end());
    cursor = page->cursor;
  } while (cursor != 0);
  EXPECT_EQ(scanned, std::vector<std::string>{"webdav:read:a"});

  const std::string_view keys[] = {"webdav:read:a"};
  Tracked tracked[1];
  ASSERT_EQ((*site)->GetMany(kCtx, keys, tracked)[0]->value(), "1");
  ASSERT_EQ(server_.Cli({"SET", prefix + "webdav:read:a", "2"}), "OK");
  std::vector<std::string> seen;
  testsupport::Eventually(
      [&] {
        std::lock_guard lock(listener->mu);
        seen = listener->keys;
        return !seen.empty();
      },
      std::chrono::seconds(10));
  EXPECT_EQ(seen, std::vector<std::string>{"webdav:read:a"});

  ASSERT_EQ(platform::ErrorOf((*site)->Del(kCtx, "webdav:read:a")), nullptr);
  EXPECT_EQ(server_.Cli({"EXISTS", prefix + "webdav:read:a"}), "0");
  EXPECT_EQ(server_.Cli({"GET", "webdav:read:other"}), "another site");
}

}  // namespace
}  // namespace davsite::valkey
