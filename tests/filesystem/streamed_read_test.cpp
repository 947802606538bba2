// Large stored contents decoded while they arrive give exactly what the plain decode of the
// complete value gives, whoever ends up decoding, and a receive that fails leaves no helper
// at work.
#include "internal/streamed_read.h"

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "cache_fixture.h"
#include "support/fake_valkey.h"

namespace davsite::filesystem {
namespace {

using testsupport::FakeValkey;

using testing::kCtx;
const Time kAge{1714557600, 123456789, 0};

// n bytes holding every byte value (n >= 256), the rest random.
std::string everyByte(size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i < 256 ? i : gen());
  return s;
}

std::string envelope(std::string_view content) { return *EncodeReadFile(kAge, content); }

// Both decode to the same age and content, or both fail with the same error.
void expectSameAsPlainDecode(const platform::Result<std::optional<ReadFile>>& got, std::string_view stored,
                             const std::string& name) {
  ASSERT_FALSE(got && !*got) << name << ": nothing found";
  const auto want = DecodeReadFile(stored);
  ASSERT_EQ(got.has_value(), want.has_value()) << name << ": " << (want ? "" : platform::Text(want.error()));
  if (want) {
    EXPECT_EQ((*got)->age, want->age) << name;
    EXPECT_TRUE((*got)->content == want->content) << name;  // no dump of megabytes on failure
  } else {
    EXPECT_EQ(platform::Text(got.error()), platform::Text(want.error())) << name;
  }
}

// True when pool's one thread runs a new task, that is, no earlier task still holds it.
bool runsNow(platform::WorkerPool& pool) {
  auto ran = std::make_shared<std::promise<void>>();
  auto done = ran->get_future();
  pool.Submit([ran] { ran->set_value(); });
  return done.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
}

class StreamedReadTest : public testing::CacheFixture {
 protected:
  // Stores value and reads it back with each kind of helper: a free one, none free (a pool
  // without threads, so the caller decodes after the receive), and no pool at all.
  void expectEveryWaySame(const std::string& value, const std::string& name) {
    ASSERT_EQ(platform::ErrorOf(valkey_->Set(kCtx, "k", value, 60)), nullptr) << name;
    platform::WorkerPool free_helper(1);
    platform::WorkerPool busy_helpers(0);
    expectSameAsPlainDecode(GetReadFile(*valkey_, kCtx, "k", &free_helper), value, name + " (helper)");
    expectSameAsPlainDecode(GetReadFile(*valkey_, kCtx, "k", &busy_helpers), value, name + " (helpers busy)");
    expectSameAsPlainDecode(GetReadFile(*valkey_, kCtx, "k", nullptr), value, name + " (no helpers)");
  }
};

TEST_F(StreamedReadTest, WrittenFormDecodesExactly) {
  // Lengths with no, two and one padding characters, around the overlap threshold and far
  // beyond it; small values take the plain path and must agree too.
  for (size_t n : {size_t{1000}, kOverlapMin / 4 * 3, kOverlapMin / 4 * 3 + 1, kOverlapMin / 4 * 3 + 2, size_t{3 << 20},
                   (size_t{3} << 20) + 1, (size_t{3} << 20) + 2}) {
    const std::string content = everyByte(n, static_cast<unsigned>(n));
    const std::string value = envelope(content);
    expectEveryWaySame(value, "content of " + std::to_string(n));
    platform::WorkerPool helper(1);
    auto got = GetReadFile(*valkey_, kCtx, "k", &helper);
    ASSERT_TRUE(got && *got) << n;
    EXPECT_TRUE((*got)->content == content) << n;
  }
}

TEST_F(StreamedReadTest, OtherFormsFallBackToThePlainDecode) {
  const std::string content = everyByte(600000, 3);
  const std::string value = envelope(content);
  const size_t start = value.find(",\"content\":\"") + 12;
  const size_t end = value.size() - 2;
  const std::string age = value.substr(8, value.find('"', 8) - 8);
  const std::string b64 = value.substr(start, end - start);
  auto replaced = [&](size_t pos, size_t len, std::string_view with) {
    std::string v = value;
    v.replace(pos, len, with);
    return v;
  };
  const size_t slash = value.find('/', start);
  ASSERT_NE(slash, std::string::npos);
  struct Case {
    const char* name;
    std::string value;
  };
  const Case cases[] = {
      {"escaped slash", replaced(slash, 1, "\\/")},
      {"members swapped", "{\"content\":\"" + b64 + "\",\"age\":\"" + age + "\"}"},
      {"escaped age", replaced(8 + age.size() - 1, 1, "\\u005a")},
      {"spaces", "{ \"age\" : \"" + age + "\" , \"content\" : \"" + b64 + "\" }"},
      {"extra member", value.substr(0, value.size() - 1) + ",\"extra\":1}"},
      {"padding in the middle", replaced(start + 4000, 1, "=")},
      {"bad first character", replaced(start, 1, "*")},
      {"bad character mid-way", replaced(start + b64.size() / 2, 1, "\x80")},
      {"bad last character", replaced(end - 1, 1, "!")},
      {"base64 one short", replaced(end - 1, 1, "")},
      {"no closing brace", value.substr(0, value.size() - 1)},
      {"bracket for the brace", replaced(end + 1, 1, "]")},
      {"bytes after the object", value + "x"},
      {"bad age", replaced(8, 4, "YYYY")},
  };
  for (const auto& c : cases) expectEveryWaySame(c.value, c.name);
}

// More readers than helpers: each look-up is decoded by a helper or by its caller, and the
// claims race; every reader still gets the exact content.
TEST_F(StreamedReadTest, ConcurrentReadersShareTwoHelpers) {
  const std::string content = everyByte(2 << 20, 9);
  ASSERT_EQ(platform::ErrorOf(valkey_->Set(kCtx, "k", envelope(content), 60)), nullptr);
  platform::WorkerPool helpers(2);
  std::atomic<int> wrong{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 6; ++t) {
    readers.emplace_back([&] {
      for (int i = 0; i < 5; ++i) {
        auto got = GetReadFile(*valkey_, kCtx, "k", &helpers);
        if (!got || !*got || (*got)->content != content) ++wrong;
      }
    });
  }
  for (auto& r : readers) r.join();
  EXPECT_EQ(wrong.load(), 0);
}

// Replies from a scripted server, sent in pieces with pauses long enough for the decoder to
// fall asleep between them.
TEST(StreamedReadScripted, SlowCompleteAndBrokenReplies) {
  const std::string value = envelope(everyByte(900000, 5));
  const std::string bulk = "$" + std::to_string(value.size()) + "\r\n" + value + "\r\n";
  auto pieces = [&](std::string_view text, size_t upto) {
    std::vector<std::string> out;
    for (size_t at = 0; at < upto; at += 64 << 10)
      out.emplace_back(text.substr(at, std::min<size_t>(64 << 10, upto - at)));
    return out;
  };
  struct Case {
    const char* name;
    std::vector<std::string> pieces;
    bool hit;
  };
  const Case cases[] = {
      {"complete", pieces(bulk, bulk.size()), true},
      {"closed in the head", pieces(bulk, 100), false},
      {"closed mid-way", pieces(bulk, bulk.size() / 2), false},
      {"closed before the line end", pieces(bulk, bulk.size() - 2), false},
      {"wrong line end", pieces(bulk.substr(0, bulk.size() - 2) + "XY", bulk.size()), false},
      {"error reply", {"-ERR out of luck\r\n"}, false},
  };
  for (const auto& c : cases) {
    FakeValkey server(FakeValkey::Scripted(c.pieces, std::chrono::milliseconds(2)));
    valkey::Options opts;
    opts.addr = server.addr();
    auto client = valkey::Client::New(opts);
    ASSERT_TRUE(client.has_value()) << c.name;
    platform::WorkerPool helper(1);
    auto got = GetReadFile(**client, kCtx, "k", &helper);
    if (c.hit) {
      expectSameAsPlainDecode(got, value, c.name);
    } else {
      EXPECT_TRUE(got && !*got) << c.name << ": nothing found";
    }
    EXPECT_TRUE(runsNow(helper)) << c.name << ": the helper is still at work";
  }
}

}  // namespace
}  // namespace davsite::filesystem
