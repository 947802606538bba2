// Tests of the HTTP server against raw sockets: bad input never ends the process, framing
// that cannot be trusted is refused before routing, answers are shared rather than copied,
// queued bytes and open connections have caps, and each request carries its deadline.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <fmt/core.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "http/buffered_response.h"
#include "http/coding.h"
#include "http/compress.h"
#include "http/file_server.h"
#include "http/server.h"
#include "internal/request_budget.h"
#include "internal/send_budget.h"
#include "platform/deadline.h"
#include "platform/worker_pool.h"
#include "support/log_capture.h"
#include "support/process.h"

namespace davsite::platform::http {
namespace {

using namespace std::chrono_literals;

// A client socket to 127.0.0.1; closed when destroyed.
class Client {
 public:
  // Connects to port; a non-zero rcvbuf shrinks the receive buffer first.
  explicit Client(int port, int rcvbuf = 0) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    if (rcvbuf > 0) ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
    // Bounded: once this server closed its port, another test's server may hold it and
    // not accept, and a plain connect would then wait for minutes.
    const timeval limit{2, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    const timeval none{0, 0};  // sends wait as long as they must
    ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &none, sizeof none);
  }
  ~Client() { Close(); }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  bool Connected() const { return connected_; }
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  // Sends all of data; returns false when the server stopped reading (closed, reset).
  bool Send(std::string_view data) {
    while (!data.empty()) {
      const ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }
  // Returns true when bytes (or the end of the stream) arrive within wait.
  bool Readable(std::chrono::milliseconds wait) {
    pollfd p{fd_, POLLIN, 0};
    return ::poll(&p, 1, static_cast<int>(wait.count())) > 0;
  }
  // Reads one answer: the head, then Content-Length bytes (or to the end of the stream).
  // Returns "" when the connection ends before a whole head arrived.
  std::string ReadAnswer(bool head_only = false) {
    for (;;) {
      const auto end = buf_.find("\r\n\r\n");
      if (end != std::string::npos) {
        const std::string head = buf_.substr(0, end + 4);
        std::size_t length = std::string::npos;
        if (const auto cl = lower(head).find("\r\ncontent-length: "); cl != std::string::npos) {
          length = std::stoul(head.substr(cl + 18));
        }
        if (head_only) length = 0;
        if (length == std::string::npos) {
          while (fill()) {}
          std::string all = buf_;
          buf_.clear();
          return all;
        }
        while (buf_.size() < head.size() + length && fill()) {}
        const std::string answer = buf_.substr(0, std::min(buf_.size(), head.size() + length));
        buf_.erase(0, answer.size());
        return answer;
      }
      if (!fill()) return "";
    }
  }
  // Returns true when the server closed the connection (after any bytes still buffered).
  bool ClosedByServer() {
    while (fill()) {}
    return true;
  }
  // Reads and drops what comes until the server ends the connection; returns false when it
  // did not within wait.
  bool EndsWithin(std::chrono::milliseconds wait) {
    const auto until = std::chrono::steady_clock::now() + wait;
    char tmp[65536];
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left.count() <= 0 || !Readable(left)) return false;
      if (::recv(fd_, tmp, sizeof tmp, 0) <= 0) return true;
    }
  }

 private:
  static std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
  }
  bool fill() {
    if (!Readable(20s)) return false;
    char tmp[65536];
    const ssize_t n = ::recv(fd_, tmp, sizeof tmp, 0);
    if (n <= 0) return false;
    buf_.append(tmp, static_cast<size_t>(n));
    return true;
  }
  int fd_ = -1;
  bool connected_ = false;
  std::string buf_;
};

int statusOf(std::string_view answer) {
  if (!answer.starts_with("HTTP/1.1 ") || answer.size() < 12) return 0;
  return std::stoi(std::string(answer.substr(9, 3)));
}

std::string bodyOf(std::string_view answer) {
  const auto end = answer.find("\r\n\r\n");
  return end == std::string_view::npos ? "" : std::string(answer.substr(end + 4));
}

// Waits until cond holds; false when it did not within a generous while.
bool eventually(const std::function<bool()>& cond) { return testsupport::Eventually(cond, 30s); }

// A server on a free port of 127.0.0.1, served on a thread of its own until destroyed.
class TestServer {
 public:
  explicit TestServer(ServerOptions options) {
    options.addr = "127.0.0.1:0";
    if (options.threads == 0) options.threads = 2;
    if (options.handler_threads == 64) options.handler_threads = 4;
    server_ = std::make_unique<Server>(std::move(options));
    if (Status listening = server_->Listen(); !listening) throw std::runtime_error(listening.error()->Error());
    thread_ = std::thread([this] { (void)server_->Serve(); });
  }
  ~TestServer() {
    server_->Shutdown();
    thread_.join();
  }
  int port() const { return server_->Port(); }
  Server& server() { return *server_; }
  // Returns the answer to one request on a new connection.
  std::string Ask(const std::string& request) {
    Client c(port());
    if (!c.Send(request)) return "";
    return c.ReadAnswer();
  }

 private:
  std::unique_ptr<Server> server_;
  std::thread thread_;
};

const std::string kGet = "GET / HTTP/1.1\r\nHost: x\r\n\r\n";

Handler okHandler(std::atomic<int>* calls = nullptr) {
  return [calls](ResponseWriter& w, Request& r) {
    if (calls) ++*calls;
    if (r.path == "/throw") throw std::runtime_error("boom");
    if (r.path == "/throw-int") throw 42;
    w.Headers().Set("Content-Type", "text/plain");
    (void)w.Write("ok:" + r.body);
  };
}

TEST(Server, BadInputIsAnsweredAndTheServerGoesOn) {
  const std::string field_request = "GET / HTTP/1.1\r\nHost: x\r\n";
  // n small fields after Host.
  const auto fields = [](int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += "A: b\r\n";
    return out;
  };
  // A line of the head holds at most 8192 bytes without its line break; "Cookie: " is 8.
  const struct {
    const char* name;
    std::string request;
    int status;
  } cases[] = {
      {"field line of 8192 bytes", field_request + "Cookie: " + std::string(8184, 'c') + "\r\n\r\n", 200},
      {"field line of 8193 bytes", field_request + "Cookie: " + std::string(8185, 'c') + "\r\n\r\n", 431},
      {"value of 2 MiB", field_request + "Cookie: " + std::string(2 << 20, 'c') + "\r\n\r\n", 431},
      {"name of 70000 bytes", field_request + std::string(70000, 'n') + ": v\r\n\r\n", 431},
      {"head over 32 KiB in lines of 8000 bytes",
       field_request +
           [] {
             std::string out;
             for (char c : {'a', 'b', 'c', 'd', 'e'}) out += std::string(1, c) + ": " + std::string(7997, 'v') + "\r\n";
             return out;
           }() +
           "\r\n",
       431},
      {"100 fields", field_request + fields(99) + "\r\n", 200},
      {"101 fields", field_request + fields(100) + "\r\n", 431},
      {"300000 small fields", field_request + fields(300000) + "\r\n", 431},
      {"target of 8000 bytes", "GET /" + std::string(8000, 't') + " HTTP/1.1\r\nHost: x\r\n\r\n", 200},
      {"target of 9000 bytes", "GET /" + std::string(9000, 't') + " HTTP/1.1\r\nHost: x\r\n\r\n", 414},
      {"target of 2 MiB", "GET /" + std::string(2 << 20, 't') + " HTTP/1.1\r\nHost: x\r\n\r\n", 414},
      {"method of 70000 bytes", std::string(70000, 'M') + " / HTTP/1.1\r\nHost: x\r\n\r\n", 414},
      {"handler throws", "GET /throw HTTP/1.1\r\nHost: x\r\n\r\n", 500},
      {"handler throws a non-exception", "GET /throw-int HTTP/1.1\r\nHost: x\r\n\r\n", 500},
      {"target without a leading slash", "GET x HTTP/1.1\r\nHost: x\r\n\r\n", 400},
      {"target with a bad escape", "GET /%zz HTTP/1.1\r\nHost: x\r\n\r\n", 400},
      {"no Host on HTTP/1.1", "GET / HTTP/1.1\r\n\r\n", 400},
      {"two Host fields", field_request + "Host: y\r\n\r\n", 400},
      {"two equal Host fields", field_request + "host: x\r\n\r\n", 400},
      {"one Host on HTTP/1.0", "GET / HTTP/1.0\r\nHost: x\r\n\r\n", 200},
      {"two Host fields on HTTP/1.0", "GET / HTTP/1.0\r\nHost: x\r\nHost: y\r\n\r\n", 400},
  };
  for (const bool inline_handler : {false, true}) {
    ServerOptions opt;
    opt.handler = okHandler();
    if (inline_handler) opt.runs_inline = [](const Request&) { return true; };
    TestServer srv(std::move(opt));
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (inline_handler ? " (inline)" : " (pool)"));
      Client client(srv.port());
      client.Send(c.request);
      const std::string answer = client.ReadAnswer();
      EXPECT_EQ(statusOf(answer), c.status) << answer.substr(0, 200);
      if (c.status != 200) {
        EXPECT_NE(answer.find("Connection: close\r\n"), std::string::npos);
        EXPECT_TRUE(client.ClosedByServer());
      }
      // The next request, on a new connection, is answered.
      EXPECT_EQ(statusOf(srv.Ask(kGet)), 200);
    }
    // Every request, refused or answered, stopped counting as in flight once answered.
    EXPECT_TRUE(eventually([&] { return srv.server().RequestsInFlight() == 0; }));
  }
}

TEST(Server, AThrowingHandlerAnswers500OnceWithOneRecordNamingThePath) {
  testsupport::LogCapture logs;
  ServerOptions opt;
  opt.handler = [](ResponseWriter& w, Request&) {
    w.Headers().Set("Cache-Control", "public, max-age=45");
    (void)w.Write("half an answer");
    throw std::runtime_error("view exploded");
  };
  TestServer srv(std::move(opt));
  Client c(srv.port());
  c.Send("GET /about?x=1 HTTP/1.1\r\nHost: x\r\n\r\nGET / HTTP/1.1\r\nHost: x\r\n\r\n");
  const std::string answer = c.ReadAnswer();
  EXPECT_EQ(statusOf(answer), 500);
  EXPECT_EQ(bodyOf(answer), "500 Internal Server Error\n");
  EXPECT_EQ(answer.find("Cache-Control"), std::string::npos);
  // The pipelined second request is not answered: the connection closes after the 500.
  EXPECT_EQ(c.ReadAnswer(), "");
  ASSERT_TRUE(logs.WaitFor("handler failed"));
  const auto records = logs.Matching("handler failed");
  ASSERT_EQ(records.size(), 1u);
  EXPECT_NE(records[0].find("path=/about"), std::string::npos) << records[0];
  EXPECT_NE(records[0].find("err=\"view exploded\""), std::string::npos) << records[0];
}

TEST(Server, TransferEncodingOtherThanChunkedIsRefusedBeforeRouting) {
  const struct {
    const char* name;
    std::string request;
    int status;
  } cases[] = {
      {"xchunked", "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: xchunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n", 400},
      {"chunked, identity",
       "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked, identity\r\n\r\n5\r\nhello\r\n0\r\n\r\n", 400},
      {"identity", "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: identity\r\nContent-Length: 5\r\n\r\nhello", 400},
      {"gzip, chunked", "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip, chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
       400},
      {"two fields",
       "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 400},
      {"obs-folded", "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n identity\r\n\r\n0\r\n\r\n", 400},
      {"obs-folded value", "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding:\r\n chunked\r\n\r\n0\r\n\r\n", 400},
      {"chunked with length",
       "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\nContent-Length: 5\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
       400},
      {"HTTP/1.0 chunked", "POST / HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n", 400},
      {"chunked", "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n", 200},
      {"Chunked", "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: Chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n", 200},
  };
  std::atomic<int> calls{0};
  ServerOptions opt;
  opt.handler = okHandler(&calls);
  TestServer srv(std::move(opt));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    calls = 0;
    const std::string answer = srv.Ask(c.request);
    EXPECT_EQ(statusOf(answer), c.status) << answer;
    if (c.status == 200) {
      EXPECT_EQ(bodyOf(answer), "ok:hello");
      EXPECT_EQ(calls.load(), 1);
    } else {
      EXPECT_EQ(calls.load(), 0);
    }
  }
}

TEST(Server, EachRequestCarriesItsDeadlineOnTheThreadThatRunsIt) {
  for (const bool inline_handler : {false, true}) {
    SCOPED_TRACE(inline_handler ? "inline" : "pool");
    Clock::time_point scope_deadline, ctx_deadline;
    error ctx_err;
    Context kept;
    ServerOptions opt;
    opt.request_timeout = 7s;
    opt.handler = [&](ResponseWriter& w, Request& r) {
      scope_deadline = CurrentDeadline();
      ctx_deadline = r.ctx.Deadline();
      ctx_err = r.ctx.Err();
      kept = r.ctx;
      (void)w.Write("ok");
    };
    if (inline_handler) opt.runs_inline = [](const Request&) { return true; };
    TestServer srv(std::move(opt));
    const auto before = Clock::now();
    ASSERT_EQ(statusOf(srv.Ask(kGet)), 200);
    const auto after = Clock::now();
    EXPECT_EQ(scope_deadline, ctx_deadline);
    EXPECT_GE(ctx_deadline, before + 7s);
    EXPECT_LE(ctx_deadline, after + 7s);
    EXPECT_EQ(ctx_err, nullptr);
    // Work the handler left behind sees that its request is over.
    EXPECT_EQ(kept.Err(), ErrCanceled);
    // The scope ends with the request: this thread has no deadline.
    EXPECT_EQ(CurrentDeadline(), Clock::time_point::max());
  }
}

TEST(Server, AnswersBodiesWrittenSharedOwnedAndMixed) {
  static const std::string kStatic(3 << 20, 's');
  auto owned = std::make_shared<const std::string>(2 << 20, 'o');
  ServerOptions opt;
  opt.handler = [&](ResponseWriter& w, Request& r) {
    if (r.path == "/static") (void)w.WriteShared({kStatic, nullptr});
    if (r.path == "/owned") (void)w.WriteShared({*owned, owned});
    if (r.path == "/mixed") {
      (void)w.Write("<");
      (void)w.WriteShared({*owned, owned});
      (void)w.WriteShared({kStatic, nullptr});
      (void)w.Write(">");
    }
  };
  TestServer srv(std::move(opt));
  const struct {
    const char* method;
    const char* path;
    std::string body;
  } cases[] = {
      {"GET", "/static", kStatic},
      {"GET", "/owned", *owned},
      {"GET", "/mixed", "<" + *owned + kStatic + ">"},
      {"HEAD", "/owned", ""},
  };
  Client c(srv.port());  // one kept-alive connection for all of them
  for (const auto& k : cases) {
    SCOPED_TRACE(std::string(k.method) + " " + k.path);
    ASSERT_TRUE(c.Send(std::string(k.method) + " " + k.path + " HTTP/1.1\r\nHost: x\r\n\r\n"));
    const std::string answer = c.ReadAnswer(std::string(k.method) == "HEAD");
    EXPECT_EQ(statusOf(answer), 200);
    EXPECT_TRUE(bodyOf(answer) == k.body) << "body of " << bodyOf(answer).size() << " bytes";
  }
}

// The coded answers as they go out: GET with the coded length and body, HEAD with the same
// head and no body, 304 with neither a body nor a length, all on one connection.
TEST(Server, SendsCodedAnswersAndNotModifiedOnTheWire) {
  std::string page;
  for (int i = 0; i < 300; ++i) page += "<li>item " + std::to_string(i) + "</li>\n";
  ServerOptions opt;
  opt.handler = Compress()([&](ResponseWriter& w, Request&) {
    w.Headers().Set("Content-Type", "text/html; charset=utf-8");
    (void)w.Write(page);
  });
  TestServer srv(std::move(opt));
  const std::string tag = CodedETag(ETagOf(page), Coding::Brotli);
  auto ask = [](const char* method, const std::string& extra) {
    return std::string(method) + " / HTTP/1.1\r\nHost: x\r\nAccept-Encoding: gzip, br\r\n" + extra + "\r\n";
  };
  Client c(srv.port());
  ASSERT_TRUE(c.Send(ask("GET", "")));
  const std::string get = c.ReadAnswer();
  EXPECT_EQ(statusOf(get), 200);
  auto decoded = Decompress(Coding::Brotli, bodyOf(get));
  ASSERT_TRUE(decoded);
  EXPECT_EQ(*decoded, page);
  const std::string length = "Content-Length: " + std::to_string(bodyOf(get).size()) + "\r\n";
  EXPECT_NE(get.find(length), std::string::npos) << get.substr(0, get.find("\r\n\r\n"));
  EXPECT_NE(get.find("Content-Encoding: br\r\n"), std::string::npos);
  EXPECT_NE(get.find("Etag: " + tag + "\r\n"), std::string::npos);

  ASSERT_TRUE(c.Send(ask("HEAD", "")));
  const std::string head = c.ReadAnswer(true);
  EXPECT_EQ(statusOf(head), 200);
  EXPECT_NE(head.find(length), std::string::npos);
  EXPECT_EQ(bodyOf(head), "");

  ASSERT_TRUE(c.Send(ask("GET", "If-None-Match: " + tag + "\r\n")));
  const std::string not_modified = c.ReadAnswer(true);
  EXPECT_EQ(statusOf(not_modified), 304);
  EXPECT_EQ(not_modified.find("Content-Length"), std::string::npos);
  EXPECT_EQ(not_modified.find("Content-Encoding"), std::string::npos);
  EXPECT_NE(not_modified.find("Etag: " + tag + "\r\n"), std::string::npos);

  // Nothing followed the heads of HEAD and 304: the next answer starts right after them.
  ASSERT_TRUE(c.Send(ask("GET", "")));
  const std::string again = c.ReadAnswer();
  EXPECT_EQ(statusOf(again), 200);
  EXPECT_EQ(bodyOf(again), bodyOf(get));
}

TEST(Server, StalledReadersOfOneSharedBodyPinItOnce) {
  // 32 MiB is more than loopback's socket buffers take, so each answer stays queued.
  auto body = std::make_shared<const std::string>(32 << 20, 'b');
  const struct {
    const char* name;
    bool shared;
    int clients;
    std::size_t closed;  // connections the cap closes
  } cases[] = {
      {"shared", true, 8, 0},
      {"owned", false, 4, 3},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    std::atomic<int> calls{0};
    ServerOptions opt;
    opt.max_queued_bytes = 40 << 20;
    opt.handler = [&](ResponseWriter& w, Request&) {
      if (k.shared) (void)w.WriteShared({*body, body});
      else (void)w.Write(*body);
      ++calls;
    };
    TestServer srv(std::move(opt));
    std::vector<std::unique_ptr<Client>> stalled;
    for (int i = 0; i < k.clients; ++i) {
      stalled.push_back(std::make_unique<Client>(srv.port(), 4096));
      ASSERT_TRUE(stalled.back()->Send(kGet));
      // One at a time, so the order of arrival is the order of registration.
      ASSERT_TRUE(eventually(
          [&] { return srv.server().SlowClientsClosed() + srv.server().QueuedBytes() > 0 && calls.load() == i + 1; }));
      ASSERT_TRUE(eventually([&] {
        const std::size_t held = srv.server().QueuedBytes();
        return k.shared ? held >= body->size()
                        : held >= body->size() && srv.server().SlowClientsClosed() == std::size_t(i);
      }));
    }
    EXPECT_EQ(srv.server().SlowClientsClosed(), k.closed);
    // The shared body is counted once, however many stalled readers hold it; of the owned
    // copies one stays once the closed connections have let theirs go.
    EXPECT_TRUE(eventually([&] { return srv.server().QueuedBytes() < body->size() + 64 * 1024; }))
        << srv.server().QueuedBytes();
    stalled.clear();
    EXPECT_TRUE(eventually([&] { return srv.server().QueuedBytes() == 0; }));
  }
}

TEST(Server, OverTheQueueCapTheStalledReaderIsClosedAndTheFastOneServed) {
  const std::string body(24 << 20, 'x');
  ServerOptions opt;
  opt.max_queued_bytes = 1 << 20;
  opt.handler = [&](ResponseWriter& w, Request&) { (void)w.Write(body); };
  TestServer srv(std::move(opt));
  Client stalled(srv.port(), 4096);
  ASSERT_TRUE(stalled.Send(kGet));
  // Alone, an answer larger than the cap still goes out: it waits for its reader.
  ASSERT_TRUE(eventually([&] { return srv.server().QueuedBytes() >= body.size(); }));
  EXPECT_EQ(srv.server().SlowClientsClosed(), 0u);

  Client fast(srv.port());
  ASSERT_TRUE(fast.Send(kGet));
  const std::string answer = fast.ReadAnswer();
  EXPECT_EQ(statusOf(answer), 200);
  EXPECT_TRUE(bodyOf(answer) == body);
  EXPECT_EQ(srv.server().SlowClientsClosed(), 1u);
  // The stalled reader gets less than the whole answer, then the end of the stream.
  EXPECT_LT(stalled.ReadAnswer().size(), body.size());
  EXPECT_TRUE(eventually([&] { return srv.server().QueuedBytes() == 0; }));
}

TEST(Server, AnswersTheRequestsOfOneConnectionInOrderHoweverTheirBytesArrive) {
  const auto get = [](std::string_view path) { return fmt::format("GET {} HTTP/1.1\r\nHost: x\r\n\r\n", path); };
  const auto post = [](std::string_view path, std::string_view body) {
    return fmt::format("POST {} HTTP/1.1\r\nHost: x\r\nContent-Length: {}\r\n\r\n{}", path, body.size(), body);
  };
  const std::string big_field = "GET /big HTTP/1.1\r\nHost: x\r\nCookie: " + std::string(6000, 'c') + "\r\n\r\n";
  const struct {
    const char* name;
    std::vector<std::string> sends;  // sent with a pause between, so that the server waits in between
    std::vector<std::string> bodies;
    // Each send is one request whose answer is read before the next is sent.
    bool answered_each = false;
    std::chrono::milliseconds pause = 50ms;
  } cases[] = {
      {"one at a time, at once", {get("/a"), get("/b"), get("/c")}, {"/a:", "/b:", "/c:"}, true, 0ms},
      // Longer than a connection waits in its coroutine: it waits without one between.
      {"one at a time, after a pause", {get("/a"), get("/b"), get("/c")}, {"/a:", "/b:", "/c:"}, true, 100ms},
      {"pipelined in one write", {get("/a") + get("/b") + get("/c")}, {"/a:", "/b:", "/c:"}},
      {"bodies pipelined", {post("/a", "one") + post("/b", "two") + get("/c")}, {"/a:one", "/b:two", "/c:"}},
      {"the next one split across the wait", {get("/a") + "GET /b HT", "TP/1.1\r\nHost: x\r\n\r\n"}, {"/a:", "/b:"}},
      {"a first byte alone", {"G", get("/a").substr(1)}, {"/a:"}},
      {"a body after its head",
       {get("/a") + "POST /b HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\n", "two"},
       {"/a:", "/b:two"}},
      {"a head over the first read, pipelined", {get("/a") + big_field + get("/c")}, {"/a:", "/big:", "/c:"}},
  };
  for (const bool inline_handler : {false, true}) {
    ServerOptions opt;
    opt.handler = [](ResponseWriter& w, Request& r) { (void)w.Write(r.path + ":" + r.body); };
    if (inline_handler) opt.runs_inline = [](const Request&) { return true; };
    TestServer srv(std::move(opt));
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (inline_handler ? " (inline)" : " (pool)"));
      {
        Client client(srv.port());
        const auto expect = [&](const std::string& body) {
          const std::string answer = client.ReadAnswer();
          EXPECT_EQ(statusOf(answer), 200) << answer.substr(0, 200);
          EXPECT_EQ(bodyOf(answer), body);
        };
        for (std::size_t i = 0; i < c.sends.size(); ++i) {
          ASSERT_TRUE(client.Send(c.sends[i]));
          if (c.answered_each) expect(c.bodies[i]);
          std::this_thread::sleep_for(c.pause);
        }
        if (!c.answered_each) {
          for (const auto& body : c.bodies) expect(body);
        }
        EXPECT_FALSE(client.Readable(20ms)) << "the connection stays open and quiet";
      }
      // A kept-alive connection the client closed is counted as closed.
      EXPECT_TRUE(eventually([&] { return srv.server().OpenConnections() == 0; }));
    }
  }
}

TEST(Server, EachTimeoutEndsTheConnectionsItBoundsAndNoOthers) {
  const std::string big(16 << 20, 'x');
  ServerOptions opt;
  opt.read_timeout = 1s;
  opt.idle_timeout = 3s;
  opt.write_timeout = 1s;
  opt.handler = [&](ResponseWriter& w, Request& r) { (void)w.Write(r.path == "/big" ? big : "ok"); };
  TestServer srv(std::move(opt));
  const struct {
    const char* name;
    std::function<void(Client&)> act;
  } cases[] = {
      {"nothing sent: the read timeout from the accept", [](Client&) {}},
      {"a head that never ends: the read timeout", [](Client& c) { ASSERT_TRUE(c.Send("GET / HTTP/1.1\r\nHo")); }},
      {"a body that never ends: the read timeout",
       [](Client& c) { ASSERT_TRUE(c.Send("POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\nabc")); }},
      {"a kept-alive connection: the idle timeout, which outlasts the read timeout",
       [](Client& c) {
         ASSERT_TRUE(c.Send(kGet));
         ASSERT_EQ(statusOf(c.ReadAnswer()), 200);
         std::this_thread::sleep_for(1500ms);
         ASSERT_TRUE(c.Send(kGet));
         ASSERT_EQ(statusOf(c.ReadAnswer()), 200);
       }},
      {"a request whose first byte came right after an answer: the read timeout",
       [](Client& c) {
         ASSERT_TRUE(c.Send(kGet));
         ASSERT_EQ(statusOf(c.ReadAnswer()), 200);
         ASSERT_TRUE(c.Send("G"));
       }},
      {"a request whose first byte came after a quiet while: the read timeout",
       [](Client& c) {
         ASSERT_TRUE(c.Send(kGet));
         ASSERT_EQ(statusOf(c.ReadAnswer()), 200);
         std::this_thread::sleep_for(200ms);
         ASSERT_TRUE(c.Send("G"));
       }},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    Client c(srv.port());
    ASSERT_NO_FATAL_FAILURE(k.act(c));
    EXPECT_TRUE(c.EndsWithin(20s));
    EXPECT_TRUE(eventually([&] { return srv.server().OpenConnections() == 0; }));
  }
  // An answer its client does not read: the write timeout, while a client that reads gets
  // the whole of the same answer.
  Client stalled(srv.port(), 4096);
  ASSERT_TRUE(stalled.Send("GET /big HTTP/1.1\r\nHost: x\r\n\r\n"));
  Client reader(srv.port());
  ASSERT_TRUE(reader.Send("GET /big HTTP/1.1\r\nHost: x\r\n\r\n"));
  EXPECT_EQ(bodyOf(reader.ReadAnswer()).size(), big.size());
  EXPECT_TRUE(eventually([&] { return srv.server().OpenConnections() == 1; }));  // the reader's, kept alive
  EXPECT_LT(stalled.ReadAnswer().size(), big.size());
}

TEST(Server, AtTheConnectionCapAcceptingWaitsForAClose) {
  ServerOptions opt;
  opt.max_connections = 2;
  opt.handler = okHandler();
  TestServer srv(std::move(opt));
  EXPECT_EQ(srv.server().MaxConnections(), 2u);
  Client a(srv.port()), b(srv.port());
  for (Client* c : {&a, &b}) {
    ASSERT_TRUE(c->Send(kGet));
    ASSERT_EQ(statusOf(c->ReadAnswer()), 200);
  }
  EXPECT_EQ(srv.server().OpenConnections(), 2u);
  Client third(srv.port());  // the kernel's backlog takes it; the server does not yet
  ASSERT_TRUE(third.Send(kGet));
  EXPECT_FALSE(third.Readable(300ms));
  EXPECT_EQ(srv.server().OpenConnections(), 2u);
  a.Close();
  const std::string answer = third.ReadAnswer();
  EXPECT_EQ(statusOf(answer), 200);
  EXPECT_LE(srv.server().OpenConnections(), 2u);
}

TEST(Server, ListensOnAddressesAndLooksUpNames) {
  const struct {
    std::string addr;
    std::string err;  // "" when listening succeeds
  } cases[] = {
      {"127.0.0.1:0", ""},
      {"localhost:0", ""},
      {"[::1]:0", ""},
      {"no-such-host.invalid:0", "listen tcp no-such-host.invalid:0: lookup no-such-host.invalid: no such host"},
      {"127.0.0.1", "listen tcp 127.0.0.1: missing port in address"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.addr);
    ServerOptions opt;
    opt.addr = c.addr;
    opt.handler = okHandler();
    opt.threads = 1;
    Server server(std::move(opt));
    const error err = ErrorOf(server.Listen());
    EXPECT_EQ(err ? err->Error() : "", c.err);
    if (!err) {
      EXPECT_GT(server.Port(), 0);
    }
  }
}

TEST(Server, DefaultConnectionCapKeepsAReserveOfDescriptors) {
  const struct {
    std::size_t limit, cap;
  } cases[] = {{1024, 896}, {20000, 19872}, {65536, 65408}, {256, 128}, {200, 100}, {1, 1}};
  for (const auto& c : cases) EXPECT_EQ(DefaultMaxConnections(c.limit), c.cap) << c.limit;
}

TEST(BufferedResponse, KeepsALoneSharedBodyByReferenceAndCopiesWhenMixed) {
  static const std::string kA = "shared-a";
  static const std::string kB = "shared-b";
  enum Op { W, SA, SB };
  const struct {
    const char* name;
    std::vector<Op> ops;
    std::string body;
    bool shared;
  } cases[] = {
      {"one shared piece", {SA}, kA, true},
      {"write then shared", {W, SA}, "w" + kA, false},
      {"shared then write", {SA, W}, kA + "w", false},
      {"two shared pieces", {SA, SB}, kA + kB, false},
      {"write only", {W, W}, "ww", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BufferedResponse res;
    for (Op op : c.ops) {
      if (op == W) (void)res.Write("w");
      if (op == SA) (void)res.WriteShared({kA, nullptr});
      if (op == SB) (void)res.WriteShared({kB, nullptr});
    }
    EXPECT_EQ(res.Body(), c.body);
    EXPECT_EQ(res.IsShared(), c.shared);
    if (c.shared) {
      EXPECT_EQ(res.Body().data(), kA.data());  // no copy
      EXPECT_EQ(res.OwnedBytes(), 0u);
    }
    EXPECT_EQ(res.Code(), 200);
  }
  // The owner is kept alive by the answer and named for the budget.
  auto owner = std::make_shared<const std::string>("owned bytes");
  BufferedResponse res;
  (void)res.WriteShared({*owner, owner});
  EXPECT_EQ(res.SharedOwner(), owner.get());
  EXPECT_EQ(owner.use_count(), 2);
  res.Reset();
  EXPECT_EQ(owner.use_count(), 1);
  EXPECT_EQ(res.Body(), "");
}

TEST(FileServer, SendsTheTreesOwnBytesByReference) {
  static const std::string kFile(1000, 'f');
  static const StaticTree tree({{"app.js", kFile}});
  const struct {
    const char* range;
    bool shared;
    std::size_t offset, length;
  } cases[] = {
      {"", true, 0, 1000},
      {"bytes=100-199", true, 100, 100},
      {"bytes=0-1,10-12", false, 0, 0},  // a multipart body is built for the answer
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.range);
    Request r;
    r.method = "GET";
    r.path = "/app.js";
    if (*c.range) r.header.Set("Range", c.range);
    BufferedResponse res;
    FileServer(tree)(res, r);
    EXPECT_EQ(res.IsShared(), c.shared);
    EXPECT_EQ(res.SharedOwner(), nullptr);
    if (c.shared) {
      EXPECT_EQ(res.Body().data(), kFile.data() + c.offset);
      EXPECT_EQ(res.Body().size(), c.length);
    }
  }
}

TEST(SendBudget, CountsOwnedBytesInFullAndASharedBodyOncePerOwner) {
  SendBudget budget(1 << 30);
  int o1 = 0, o2 = 0;
  {
    auto a = budget.Hold(100, nullptr, 0, [] {});
    EXPECT_EQ(budget.Held(), 100u);
    auto b = budget.Hold(10, &o1, 1000, [] {});
    auto c = budget.Hold(10, &o1, 1000, [] {});
    EXPECT_EQ(budget.Held(), 100u + 10 + 10 + 1000);
    auto d = budget.Hold(0, &o2, 500, [] {});
    EXPECT_EQ(budget.Held(), 100u + 20 + 1000 + 500);
    b.reset();
    EXPECT_EQ(budget.Held(), 100u + 10 + 1000 + 500);
    c.reset();
    EXPECT_EQ(budget.Held(), 100u + 500);
  }
  EXPECT_EQ(budget.Held(), 0u);
  EXPECT_EQ(budget.Closed(), 0u);
}

TEST(SendBudget, OverTheCapClosesTheSlowestOthersUntilUnder) {
  using Names = std::vector<std::string>;
  const auto t0 = SendBudget::Clock::time_point{} + 1h;
  SendBudget budget(1000);
  Names closed;
  auto closer = [&closed](std::string name) { return [&closed, name] { closed.push_back(name); }; };
  int shared = 0;
  auto slow = budget.Hold(300, nullptr, 0, closer("slow"), t0);
  auto fast = budget.Hold(300, nullptr, 0, closer("fast"), t0);
  auto medium = budget.Hold(300, nullptr, 0, closer("medium"), t0);
  slow->Sent(100);
  medium->Sent(1000);
  fast->Sent(10000);
  EXPECT_TRUE(closed.empty());
  // 900 + 350 > 1000: at 10 B/s the slowest goes, and that is enough.
  auto newcomer = budget.Hold(350, nullptr, 0, closer("newcomer"), t0 + 10s);
  EXPECT_EQ(closed, Names{"slow"});
  newcomer->Sent(100000);
  // 950 + 600: medium (50 B/s) and fast (500 B/s) go; newcomer (10 kB/s) stays.
  auto reader1 = budget.Hold(0, &shared, 600, closer("reader1"), t0 + 20s);
  EXPECT_EQ(closed, (Names{"slow", "medium", "fast"}));
  // A second reader of the same body adds nothing.
  auto reader2 = budget.Hold(0, &shared, 600, closer("reader2"), t0 + 20s);
  EXPECT_EQ(closed.size(), 3u);
  EXPECT_EQ(budget.Held(), 900u + 350 + 600);  // the closed ones still hold theirs until released
  // Alone over the cap: newcomer goes; each reader's close would free nothing while the
  // other holds the body, so both stay; the registration itself is never its own victim.
  auto huge = budget.Hold(5000, nullptr, 0, closer("huge"), t0 + 30s);
  EXPECT_EQ(closed, (Names{"slow", "medium", "fast", "newcomer"}));
  EXPECT_EQ(budget.Closed(), closed.size());
  for (auto* t : {&slow, &medium, &fast, &newcomer, &reader1}) t->reset();
  EXPECT_EQ(budget.Held(), 5000u + 600);
  reader2.reset();
  huge.reset();
  EXPECT_EQ(budget.Held(), 0u);
}

TEST(RequestBudget, TheGrowthOverTheCapIsRefusedAndTheOldestSlowOnesDropped) {
  using Names = std::vector<std::string>;
  const auto t0 = RequestBudget::Clock::time_point{} + 1h;
  RequestBudget budget(1000, 5s);
  Names closed;
  auto closer = [&closed](std::string name) { return [&closed, name] { closed.push_back(name); }; };
  auto oldest = budget.Hold(closer("oldest"), t0);
  auto older = budget.Hold(closer("older"), t0 + 1s);
  auto empty = budget.Hold(closer("empty"), t0 + 2s);  // holds nothing: never a victim
  auto young = budget.Hold(closer("young"), t0 + 8s);
  EXPECT_TRUE(oldest->Resize(300, t0 + 9s));
  EXPECT_TRUE(older->Resize(300, t0 + 9s));
  EXPECT_TRUE(young->Resize(300, t0 + 9s));
  EXPECT_TRUE(closed.empty());
  // 900 + 200 over 1000: young is refused; at t0 + 9 s only the two older ones are slow,
  // and closing the oldest brings the count under 875.
  EXPECT_FALSE(young->Resize(500, t0 + 9s));
  EXPECT_EQ(closed, Names{"oldest"});
  EXPECT_EQ(budget.Refused(), 1u);
  EXPECT_EQ(budget.Dropped(), 1u);
  // Refused and dropped requests still count until their tickets go.
  EXPECT_EQ(budget.Held(), 300u + 300 + 500);
  oldest.reset();
  young.reset();
  EXPECT_EQ(budget.Held(), 300u);
  // Growth under the cap is fine again; nothing young is dropped for a crossing.
  auto fresh = budget.Hold(closer("fresh"), t0 + 10s);
  EXPECT_TRUE(fresh->Resize(600, t0 + 10s));
  auto newer = budget.Hold(closer("newer"), t0 + 10s);
  EXPECT_FALSE(newer->Resize(200, t0 + 11s));
  EXPECT_EQ(closed, (Names{"oldest", "older"}));
  for (auto* t : {&older, &empty, &fresh, &newer}) t->reset();
  EXPECT_EQ(budget.Held(), 0u);
}

// A partial head of a field line of n bytes: never finished, so it is held.
std::string heldHead(std::size_t n) { return "GET / HTTP/1.1\r\nHost: x\r\nX: " + std::string(n, 'h'); }

TEST(Server, OverTheRequestBudgetANewRequestIsRefusedAndTheOldestHeldOnesDropped) {
  ServerOptions opt;
  opt.handler = okHandler();
  opt.max_pending_bytes = 96 << 10;
  opt.slow_request_after = 0ms;
  TestServer srv(std::move(opt));
  std::vector<std::unique_ptr<Client>> held;
  std::string refusal;
  for (int i = 0; i < 64 && refusal.empty(); ++i) {
    auto c = std::make_unique<Client>(srv.port());
    const std::size_t before = srv.server().PendingBytes();
    ASSERT_TRUE(c->Send(heldHead(6000)));
    ASSERT_TRUE(eventually(
        [&] { return srv.server().PendingBytes() > before || srv.server().PendingRefused() > 0 || c->Readable(0ms); }));
    if (srv.server().PendingRefused() > 0) refusal = c->ReadAnswer();
    held.push_back(std::move(c));
  }
  EXPECT_EQ(statusOf(refusal), 431) << refusal.substr(0, 200);
  EXPECT_GE(srv.server().PendingDropped(), 1u);
  // The oldest held head was dropped without an answer.
  EXPECT_EQ(held.front()->ReadAnswer(), "");
  // A request that arrives whole is still served meanwhile.
  EXPECT_EQ(statusOf(srv.Ask(kGet)), 200);
  held.clear();
  EXPECT_TRUE(eventually([&] { return srv.server().PendingBytes() == 0; }));
  // Once the held ones are gone, a body within the budget is read again.
  const std::string body(20000, 'b');
  EXPECT_TRUE(bodyOf(srv.Ask("POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 20000\r\n\r\n" + body)) == "ok:" + body);
}

TEST(Server, AHeadThatExpects100ContinueGetsItBeforeItsBodyIsRead) {
  ServerOptions opt;
  opt.handler = okHandler();
  TestServer srv(std::move(opt));
  Client c(srv.port());
  ASSERT_TRUE(c.Send("POST / HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 5\r\n\r\n"));
  EXPECT_EQ(c.ReadAnswer(true), "HTTP/1.1 100 Continue\r\n\r\n");
  ASSERT_TRUE(c.Send("hello"));
  const std::string answer = c.ReadAnswer();
  EXPECT_EQ(statusOf(answer), 200);
  EXPECT_EQ(bodyOf(answer), "ok:hello");
}

TEST(Server, ABodyDeclaredOverTheRequestBudgetIsRefused413BeforeItIsRead) {
  ServerOptions opt;
  opt.handler = okHandler();
  opt.max_pending_bytes = 64 << 10;
  TestServer srv(std::move(opt));
  Client c(srv.port());
  ASSERT_TRUE(c.Send("POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 500000\r\n\r\nsome"));
  EXPECT_EQ(statusOf(c.ReadAnswer()), 413);
  EXPECT_EQ(srv.server().PendingRefused(), 1u);
  EXPECT_TRUE(eventually([&] { return srv.server().PendingBytes() == 0; }));
}

TEST(WorkerPool, AThrowingTaskIsRecordedAndTheWorkerGoesOn) {
  testsupport::LogCapture logs;
  std::atomic<int> ran{0};
  {
    WorkerPool pool(1);
    pool.Submit([] { throw std::runtime_error("task broke"); });
    pool.Submit([] { throw 7; });
    pool.Submit([&] { ++ran; });
  }
  EXPECT_EQ(ran.load(), 1);
  const auto records = logs.Matching("task failed");
  ASSERT_EQ(records.size(), 2u);
  EXPECT_NE(records[0].find("task broke"), std::string::npos) << records[0];
}

// A server whose handler holds "/slow" until released and answers everything else at once.
struct HeldServer {
  std::promise<void> entered;
  std::atomic<bool> entered_once{false};
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  TestServer server{[this] {
    ServerOptions options;
    // The drain tests hold a request with part of its head in for as long as they need: a
    // loaded machine must not turn that into a read timeout.
    options.read_timeout = std::chrono::seconds(120);
    options.handler = [this](ResponseWriter& w, Request& r) {
      if (r.path == "/slow") {
        if (!entered_once.exchange(true)) entered.set_value();
        released.wait();
      }
      (void)w.Write("done:" + r.path);
    };
    return options;
  }()};

  // Sends "GET /slow" on slow and waits until its handler holds it.
  void holdSlow(Client& slow) {
    auto held = entered.get_future();
    ASSERT_TRUE(slow.Send("GET /slow HTTP/1.1\r\nHost: x\r\n\r\n"));
    ASSERT_EQ(held.wait_for(20s), std::future_status::ready);
  }
};

TEST(Server, DrainFinishesBegunRequestsRefusesNewConnectionsAndStops) {
  HeldServer held;
  TestServer& server = held.server;
  Client slow(server.port());
  ASSERT_NO_FATAL_FAILURE(held.holdSlow(slow));
  // A request whose first bytes are in is waited for as well.
  Client partial(server.port());
  ASSERT_TRUE(partial.Send("GET /partial HTTP/1.1\r\nHo"));
  ASSERT_TRUE(eventually([&] { return server.server().RequestsInFlight() == 2; }));
  // A kept-alive connection between requests holds nothing up.
  Client idle(server.port());
  ASSERT_TRUE(idle.Send(kGet));
  ASSERT_EQ(statusOf(idle.ReadAnswer()), 200);

  auto drained = std::async(std::launch::async, [&] { return server.server().Drain(60s); });
  EXPECT_TRUE(eventually([&] { return !Client(server.port()).Connected(); })) << "still accepting";
  ASSERT_TRUE(partial.Send("st: x\r\n\r\n"));
  const std::string partial_answer = partial.ReadAnswer();
  EXPECT_EQ(bodyOf(partial_answer), "done:/partial");
  EXPECT_NE(partial_answer.find("\r\nConnection: close\r\n"), std::string::npos) << partial_answer;
  held.release.set_value();
  const std::string slow_answer = slow.ReadAnswer();
  EXPECT_EQ(bodyOf(slow_answer), "done:/slow");
  EXPECT_NE(slow_answer.find("\r\nConnection: close\r\n"), std::string::npos) << slow_answer;
  EXPECT_TRUE(drained.get());
  EXPECT_EQ(server.server().RequestsInFlight(), 0u);
}

TEST(Server, DrainStopsAfterTheGraceWhenARequestDoesNotEnd) {
  HeldServer held;
  Client slow(held.server.port());
  ASSERT_NO_FATAL_FAILURE(held.holdSlow(slow));
  EXPECT_FALSE(held.server.server().Drain(20ms));
  held.release.set_value();
}

}  // namespace
}  // namespace davsite::platform::http
