// The WebDAV client against a scripted server, for requests and answers that real servers
// do not show: exact request headers, odd or hostile 207 bodies, stalls and broken bodies.
#include <gtest/gtest.h>

#include <map>
#include <thread>

#include "filesystem/errors.h"
#include "filesystem/file.h"
#include "filesystem/webdav/webdav.h"
#include "internal/dates.h"
#include "platform/deadline.h"
#include "support/log_capture.h"
#include "support/process.h"
#include "support/scripted_http.h"

namespace davsite::filesystem {
namespace {

using testsupport::HttpRequest;
using testsupport::ScriptedAnswer;
using testsupport::ScriptedHttpServer;

// The prefix d is bound to DAV: here, so the fragments passed in must use d: on their elements and
// be well-formed already.
std::string multistatus(const std::string& responses) {
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?><d:multistatus xmlns:d=\"DAV:\">" + responses + "</d:multistatus>";
}

// The status belongs to the property set, not to the HTTP answer: a 403 here still travels inside
// a 207. The href is inserted as it stands, so callers escape it themselves.
std::string response(const std::string& href, const std::string& props, const std::string& status = "HTTP/1.1 200 OK") {
  return "<d:response><d:href>" + href + "</d:href><d:propstat><d:prop>" + props + "</d:prop><d:status>" + status +
         "</d:status></d:propstat></d:response>";
}

// A listing of depth 1 also contains the folder asked for. ReadDir uses that entry to see that the
// path is a folder and leaves it out of its result.
const std::string kFolderSelf = response("/base/dir/", "<d:resourcetype><d:collection/></d:resourcetype>");

// The flag stays false for a normal answer; the tests of a stalled server set it to true together
// with an empty text.
ScriptedAnswer answer207(const std::string& body) { return {ScriptedHttpServer::Response(207, body), false}; }

class ScriptedWebDavTest : public ::testing::Test {
 protected:
  // The listing limit is lowered to 1 << 20 bytes (1 MiB) so that a 2 MiB body is enough to exceed
  // it. The user name is left at its default, which the header test below sees as "test".
  std::unique_ptr<WebDavClient> clientFor(const ScriptedHttpServer& server,
                                          std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    WebDavOptions opts;
    opts.base_url = server.url() + "/base/";
    opts.password = "pw";
    opts.request_timeout = timeout;
    opts.max_propfind_bytes = 1 << 20;
    return std::make_unique<WebDavClient>(opts);
  }
};

TEST_F(ScriptedWebDavTest, RequestsCarryTheirHeadersAndBody) {
  // The folder's own entry is enough for the check, for Stat and for an empty listing, so one 207
  // body serves all the PROPFIND requests.
  ScriptedHttpServer server([](const HttpRequest& req) -> ScriptedAnswer {
    if (req.method == "GET") return {ScriptedHttpServer::Response(200, "body"), false};
    return answer207(multistatus(kFolderSelf));
  });
  auto client = clientFor(server);
  ASSERT_EQ(platform::ErrorOf(client->Connect()), nullptr);
  ASSERT_TRUE(client->ReadDir("dir").has_value());
  ASSERT_TRUE(client->ReadDir("/dir/").has_value());
  ASSERT_EQ(client->Stat("dir").err, nullptr);
  ASSERT_TRUE(client->Read("/a b/c.md").has_value());

  // The calls run one after another, so the index gives the caller: 0 is Connect, 1 and 2 are
  // ReadDir, 3 is Stat and 4 is Read.
  const auto reqs = server.Requests();
  ASSERT_EQ(reqs.size(), 5u);
  // The start-up check is an authenticated PROPFIND of the base folder.
  EXPECT_EQ(reqs[0].target, "/base/");
  for (const auto& r : reqs) {
    // Basic authentication of "test:pw" on every request.
    EXPECT_EQ(r.headers.at("authorization"), "Basic dGVzdDpwdw==") << r.method;
  }
  for (int i : {0, 1, 2, 3}) {
    const auto& r = reqs[static_cast<size_t>(i)];
    EXPECT_EQ(r.method, "PROPFIND");
    // Depth 0 asks about the resource alone, as Connect and Stat need, and depth 1 adds the direct
    // children for ReadDir.
    EXPECT_EQ(r.headers.at("depth"), i == 0 || i == 3 ? "0" : "1");
    EXPECT_EQ(r.headers.at("content-type"), "application/xml;charset=UTF-8");
    EXPECT_EQ(r.headers.at("accept"), "application/xml,text/xml");
    EXPECT_EQ(r.headers.at("accept-charset"), "utf-8");
    // The header must be present with an empty value, which differs from leaving it out; at() on a
    // missing key would throw instead of giving a clear failure.
    ASSERT_TRUE(r.has("accept-encoding"));
    EXPECT_EQ(r.headers.at("accept-encoding"), "");
    for (const char* prop :
         {"displayname", "resourcetype", "getcontentlength", "getcontenttype", "getetag", "getlastmodified"}) {
      EXPECT_NE(r.body.find(std::string("<d:") + prop + "/>"), std::string::npos) << prop;
    }
    EXPECT_NE(r.body.find("xmlns:d=\"DAV:\""), std::string::npos);
  }
  // ReadDir brings "dir" and "/dir/" to the same target with a closing slash, while Stat sends the
  // path without adding one, since it does not know yet whether a folder is there.
  EXPECT_EQ(reqs[1].target, "/base/dir/");
  EXPECT_EQ(reqs[2].target, "/base/dir/");
  EXPECT_EQ(reqs[3].target, "/base/dir");
  EXPECT_EQ(reqs[4].method, "GET");
  // The leading slash of the path does not double the one that ends the base URL, and the space is
  // escaped.
  EXPECT_EQ(reqs[4].target, "/base/a%20b/c.md");
}

TEST_F(ScriptedWebDavTest, ListingMapsOddResponses) {
  // Eight responses go in and four entries come out: the folder itself, the 403 one, the empty
  // href and "///" drop out. The rest each carry one oddity, such as an escape that cannot be
  // decoded, a length with trailing letters, or an escaped slash inside a name.
  const std::string body =
      multistatus(kFolderSelf +
                  response("/base/dir/bad%zzname",
                           "<d:displayname>shown</d:displayname><d:getcontentlength>12abc</d:getcontentlength>") +
                  response("/base/dir/nolength.md", "<d:getlastmodified>yesterday</d:getlastmodified>") +
                  response("http://host/base/dir/sub%2Fdir/",
                           "<d:resourcetype><d:collection/></d:resourcetype>"
                           "<d:getcontentlength>99</d:getcontentlength>") +
                  response("/base/dir/forbidden", "", "HTTP/1.1 403 Forbidden") +
                  response("/base/dir/big",
                           "<d:getcontentlength>9223372036854775807</d:getcontentlength>"
                           "<d:getcontenttype>image/png</d:getcontenttype>"
                           "<d:getlastmodified>Wed, 01 May 2024 10:00:00 GMT</d:getlastmodified>") +
                  response("", "") + response("///", ""));
  ScriptedHttpServer server([&](const HttpRequest&) { return answer207(body); });
  auto list = clientFor(server)->ReadDir("dir");
  ASSERT_TRUE(list.has_value()) << platform::Text(list.error());
  // Neither an empty href without a display name nor "///" names an entry.
  ASSERT_EQ(list->size(), 4u);
  struct Want {
    const char* name;
    const char* path;
    bool dir;
    std::int64_t size;
    Time mtime;
    const char* type;
  };
  // A broken href falls back to the display name, and "12abc" counts as size 0 instead of 12.
  // "sub%2Fdir/" is unescaped before the last segment is taken, so the name is "dir". A folder
  // reports size 0 even though the server sent 99, and its path ends with a slash.
  const Want want[] = {
      {"shown", "/dir/shown", false, 0, Time{}, ""},
      {"nolength.md", "/dir/nolength.md", false, 0, Time{}, ""},
      {"dir", "/dir/dir/", true, 0, Time{}, ""},
      {"big", "/dir/big", false, 9223372036854775807, Time{1714557600, 0, 0}, "image/png"},
  };
  // Comparing by index also fixes the order: entries come back in the order in which the server
  // listed them.
  for (size_t i = 0; i < 4; ++i) {
    auto f = AsFileInfo((*list)[i]);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->Name(), want[i].name) << i;
    EXPECT_EQ(f->Path(), want[i].path) << i;
    EXPECT_EQ(f->IsDir(), want[i].dir) << i;
    EXPECT_EQ(f->Size(), want[i].size) << i;
    EXPECT_EQ(f->ModTime(), want[i].mtime) << i;
    EXPECT_EQ(f->ContentType(), want[i].type) << i;
    EXPECT_EQ(f->Mode(), want[i].dir ? kModeFolder : kModeFile) << i;
  }
}

TEST_F(ScriptedWebDavTest, FailuresOfListingAndStat) {
  struct Case {
    const char* name;
    std::string raw;
    const char* op;  // expected op of the SourceError
    int status;      // expected HttpStatusError, 0 for another cause
    bool stat_too;   // the same answer also fails Stat
  };
  // The path exists but is a plain file, so listing it fails while Stat succeeds; this is the one
  // row with stat_too false.
  const std::string file_first = multistatus(response("/base/dir/", "<d:resourcetype/>"));
  const std::string no_success =
      multistatus(response("/base/dir/", "<d:resourcetype><d:collection/></d:resourcetype>", "HTTP/1.1 404 Not Found"));
  // The entities would grow to 16 * 8 * 8 = 1024 characters, far below the 1 MiB limit, so the
  // size limit cannot be what refuses this body.
  const std::string bomb =
      "<?xml version=\"1.0\"?><!DOCTYPE d [<!ENTITY a \"aaaaaaaaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;\">"
      "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;\">]><d:multistatus xmlns:d=\"DAV:\">" +
      response("&c;", "") + "</d:multistatus>";
  // The 2 << 20 spaces are harmless to an XML parser, so it is the byte limit alone that makes
  // this answer fail.
  const std::string huge = multistatus(kFolderSelf + std::string(2 << 20, ' '));
  // The op tells how far the call got: PROPFIND means that the exchange itself failed, by status
  // or by size, and ReadDir that the body was received but could not be used. The 405 is the
  // client's own verdict, since the server answered those rows with 207. Status 0 stands for a
  // cause that is not an HTTP status.
  const Case cases[] = {
      {"first element not a collection", ScriptedHttpServer::Response(207, file_first), "ReadDir", 405, false},
      {"no successful property set", ScriptedHttpServer::Response(207, no_success), "ReadDir", 405, true},
      {"empty multistatus", ScriptedHttpServer::Response(207, multistatus("")), "ReadDir", 405, true},
      {"wrong namespace", ScriptedHttpServer::Response(207, "<multistatus xmlns=\"urn:x\"><response/></multistatus>"),
       "ReadDir", 405, true},
      {"malformed xml", ScriptedHttpServer::Response(207, "<d:multistatus xmlns:d=\"DAV:\"><d:response>"), "ReadDir", 0,
       true},
      {"entity expansion", ScriptedHttpServer::Response(207, bomb), "ReadDir", 0, true},
      {"oversized answer", ScriptedHttpServer::Response(207, huge), "PROPFIND", 0, true},
      {"not a 207", ScriptedHttpServer::Response(200, multistatus(kFolderSelf)), "PROPFIND", 200, true},
      {"server error", ScriptedHttpServer::Response(500, "oops"), "PROPFIND", 500, true},
  };
  for (const auto& c : cases) {
    // The handler refers to the loop's row by reference, which holds because the server is
    // destroyed before the loop moves on.
    ScriptedHttpServer server([&](const HttpRequest&) { return ScriptedAnswer{c.raw, false}; });
    auto client = clientFor(server);
    auto list = client->ReadDir("dir");
    ASSERT_FALSE(list.has_value()) << c.name;
    // The error may be wrapped in several layers, so it is searched by type; the pointer must be
    // checked before op() and path() are read.
    auto source = platform::As<SourceError>(list.error());
    ASSERT_NE(source, nullptr) << c.name << ": " << platform::Text(list.error());
    EXPECT_EQ(source->op(), c.op) << c.name;
    // The error names the folder in its normal form, "/dir/", although the caller passed "dir".
    EXPECT_EQ(source->path(), "/dir/") << c.name;
    auto http = platform::As<HttpStatusError>(source->cause());
    // The ternary turns a missing status error into 0, which matches the rows whose cause is
    // something else.
    EXPECT_EQ(http ? http->status() : 0, c.status) << c.name;

    // Stat is asked on the same server, so both calls judge exactly the same bytes.
    auto st = client->Stat("dir");
    EXPECT_EQ(st.err != nullptr, c.stat_too) << c.name;
    if (c.stat_too) {
      EXPECT_EQ(st.info, nullptr) << c.name;  // never an empty record
      EXPECT_NE(platform::As<SourceError>(st.err), nullptr) << c.name;
    }
  }
}

TEST_F(ScriptedWebDavTest, StatWithoutPropertiesIsNotFound) {
  // The server answers 207 for the path, but its only property set is refused, so nothing is known
  // about the resource and Stat treats it like a missing one.
  const std::string body = multistatus(response("/base/x", "", "HTTP/1.1 403 Forbidden"));
  ScriptedHttpServer server([&](const HttpRequest&) { return answer207(body); });
  auto st = clientFor(server)->Stat("x");
  EXPECT_EQ(st.info, nullptr);
  EXPECT_TRUE(IsNotExist(st.err)) << platform::Text(st.err);
}

TEST_F(ScriptedWebDavTest, StatNamesByDisplayNameElseHref) {
  struct Case {
    std::string props;
    std::string href;
    const char* path;
    const char* name;
    const char* want_path;
  };
  // Stat keeps the path in the form the caller used, with or without the leading slash, and adds a
  // closing slash for a folder only if there is none: both "a" and "a/" give "a/". The name never
  // carries that slash. Without a display name it comes from the last segment of the href,
  // unescaped.
  const Case cases[] = {
      {"<d:displayname>Shown Name</d:displayname>", "/base/a/b.md", "a/b.md", "Shown Name", "a/b.md"},
      {"", "/base/a/b%20c.md", "/a/b c.md", "b c.md", "/a/b c.md"},
      {"<d:resourcetype><d:collection/></d:resourcetype>", "/base/a/", "a", "a", "a/"},
      {"<d:resourcetype><d:collection/></d:resourcetype>", "/base/a/", "a/", "a", "a/"},
  };
  for (const auto& c : cases) {
    const std::string body = multistatus(response(c.href, c.props));
    ScriptedHttpServer server([&](const HttpRequest&) { return answer207(body); });
    auto st = clientFor(server)->Stat(c.path);
    ASSERT_EQ(st.err, nullptr) << c.path;
    auto f = AsFileInfo(st.info);
    EXPECT_EQ(f->Name(), c.name);
    EXPECT_EQ(f->Path(), c.want_path);
  }
}

TEST_F(ScriptedWebDavTest, ReadAndConnectFailures) {
  {
    // The redirect carries a target, yet Connect has to report the 302 itself instead of following
    // it.
    ScriptedHttpServer server([](const HttpRequest& req) -> ScriptedAnswer {
      if (req.method == "PROPFIND") return {ScriptedHttpServer::Response(302, "", "Location: /elsewhere\r\n"), false};
      return {ScriptedHttpServer::Response(503, "busy"), false};
    });
    auto client = clientFor(server);
    const platform::error err = platform::ErrorOf(client->Connect());
    auto source = platform::As<SourceError>(err);
    ASSERT_NE(source, nullptr);
    EXPECT_EQ(source->op(), "Connect");
    // Connect has no content path to name, so its error carries the full base URL, whereas Read
    // below names the path it was given.
    EXPECT_EQ(source->path(), server.url() + "/base/");
    EXPECT_EQ(platform::Text(err), "Connect " + server.url() + "/base/: 302");
    auto read = client->Read("a.md");
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(platform::Text(read.error()), "ReadStream a.md: 503");
  }
  {
    // The status line arrives, the body is cut short: that failure comes back as it is.
    ScriptedHttpServer server([](const HttpRequest&) {
      // The third flag cuts the connection after the text is sent: 5 of the 100 announced bytes
      // arrive. Without the announced length the client could take "short" for the complete file.
      return ScriptedAnswer{"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nshort", false, true};
    });
    auto read = clientFor(server)->Read("a.md");
    ASSERT_FALSE(read.has_value());
    // No SourceError wraps this one, in contrast to a refused status or a failed connection, so
    // callers that look only for SourceError would miss it.
    EXPECT_EQ(platform::As<SourceError>(read.error()), nullptr) << platform::Text(read.error());
  }
  {
    // Nothing listens: a transport failure inside a SourceError, and no status.
    const int port = testsupport::FreePort();
    WebDavOptions opts;
    opts.base_url = "http://127.0.0.1:" + std::to_string(port);
    WebDavClient client(opts);
    auto read = client.Read("a.md");
    ASSERT_FALSE(read.has_value());
    auto source = platform::As<SourceError>(read.error());
    ASSERT_NE(source, nullptr);
    EXPECT_EQ(source->op(), "ReadStream");
    // No answer arrived, so there must be no status that a caller could mistake for one from the
    // server.
    EXPECT_EQ(platform::As<HttpStatusError>(read.error()), nullptr);
    const platform::error err = platform::ErrorOf(client.Connect());
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(platform::As<SourceError>(err), nullptr);  // the transport error itself
    EXPECT_FALSE(client.ReadDir("d").has_value());
    EXPECT_NE(client.Stat("d").err, nullptr);
  }
}

// Each of the four calls must come back with an error although the server stays silent; a call
// without a bound would hang the test here.
TEST_F(ScriptedWebDavTest, StalledServerIsBoundedByTheTimeout) {
  ScriptedHttpServer server([](const HttpRequest&) { return ScriptedAnswer{"", true}; });
  auto client = clientFor(server, std::chrono::milliseconds(300));
  EXPECT_FALSE(client->Read("a.md").has_value());
  EXPECT_FALSE(client->ReadDir("dir").has_value());
  EXPECT_NE(client->Stat("dir").err, nullptr);
  EXPECT_NE(platform::ErrorOf(client->Connect()), nullptr);
}

// The error of each of the three operations.
std::vector<platform::error> failuresOfAllOperations(WebDavClient& client) {
  auto read = client.Read("a.md");
  auto list = client.ReadDir("dir");
  // A call that succeeds contributes nullptr, so callers have to check for it. The order is Read,
  // ReadDir, Stat; Connect is left out because it has a time limit of its own and wraps its errors
  // differently.
  return {read ? nullptr : read.error(), list ? nullptr : list.error(), client.Stat("dir").err};
}

TEST_F(ScriptedWebDavTest, ServerThatNeverAnswersIsDetectedByTheStallBound) {
  ScriptedHttpServer server([](const HttpRequest&) { return ScriptedAnswer{"", true}; });
  // The 60 seconds for the whole request keep that limit out of the way, so only the stall bound
  // of one second can end these calls in time.
  WebDavOptions opts;
  opts.base_url = server.url() + "/base/";
  opts.request_timeout = std::chrono::seconds(60);
  opts.stall_timeout = std::chrono::seconds(1);
  WebDavClient stalled(opts);
  for (const auto& err : failuresOfAllOperations(stalled)) {
    auto transport = platform::As<TransportError>(err);
    ASSERT_NE(transport, nullptr) << platform::Text(err);
    EXPECT_TRUE(transport->timed_out()) << platform::Text(err);
    // Both a stall and a request deadline set timed_out(), so by_deadline() has to be false here
    // to show that it was the client's own bound.
    EXPECT_FALSE(transport->by_deadline()) << platform::Text(err);
    EXPECT_NE(platform::Text(err).find("too slow"), std::string::npos) << platform::Text(err);
  }
}

TEST_F(ScriptedWebDavTest, ConnectionCheckHasABoundOfItsOwn) {
  ScriptedHttpServer server([](const HttpRequest&) { return ScriptedAnswer{"", true}; });
  WebDavOptions opts;
  opts.base_url = server.url() + "/base/";
  // With 60 seconds for a request and the stall bound at zero, the 300 ms of check_timeout are all
  // that can end this Connect early.
  opts.request_timeout = std::chrono::seconds(60);
  opts.stall_timeout = std::chrono::seconds(0);
  opts.check_timeout = std::chrono::milliseconds(300);
  // The client is a temporary that is gone after this line, so the error must not refer back to
  // it.
  const platform::error err = platform::ErrorOf(WebDavClient(opts).Connect());
  auto transport = platform::As<TransportError>(err);
  ASSERT_NE(transport, nullptr) << platform::Text(err);
  EXPECT_TRUE(transport->timed_out());
}

TEST_F(ScriptedWebDavTest, RequestDeadlineBoundsEveryCall) {
  ScriptedHttpServer server([](const HttpRequest&) { return ScriptedAnswer{"", true}; });
  WebDavOptions opts;
  opts.base_url = server.url() + "/base/";
  opts.request_timeout = std::chrono::seconds(60);
  // The stall bound is zero so that it cannot end a call before the request deadline under test
  // does.
  opts.stall_timeout = std::chrono::seconds(0);
  WebDavClient client(opts);
  {
    // Already past: nothing is sent.
    platform::DeadlineScope request(platform::Clock::now() - std::chrono::milliseconds(1));
    // The deadline is not passed to the calls; they pick it up from the scope that is open around
    // them. The error matches ErrDeadlineExceeded and still has its SourceError, so a caller can
    // see both the reason and the path.
    for (const auto& err : failuresOfAllOperations(client)) {
      EXPECT_TRUE(platform::Is(err, platform::ErrDeadlineExceeded)) << platform::Text(err);
      EXPECT_NE(platform::As<SourceError>(err), nullptr) << platform::Text(err);
    }
    EXPECT_TRUE(platform::Is(platform::ErrorOf(client.Connect()), platform::ErrDeadlineExceeded));
    // The server's own record proves that the calls gave up before sending, and did not merely
    // fail quickly.
    EXPECT_TRUE(server.Requests().empty());
  }
  {
    // Close: the exchange ends with the request's deadline, far before the client's bound.
    platform::DeadlineScope request(platform::Clock::now() + std::chrono::milliseconds(300));
    // This time the deadline is still 300 ms away, so the request does start and is cut off while
    // waiting for the answer.
    auto read = client.Read("a.md");
    ASSERT_FALSE(read.has_value());
    auto transport = platform::As<TransportError>(read.error());
    ASSERT_NE(transport, nullptr) << platform::Text(read.error());
    EXPECT_TRUE(transport->timed_out());
    // This separates the caller running out of time from a slow content server, for which the
    // stall test above expects false.
    EXPECT_TRUE(transport->by_deadline());
  }
}

TEST_F(ScriptedWebDavTest, UserInformationOfTheBaseURLNeverAppearsInErrors) {
  const std::string secret = "UrlSecret1";
  struct Case {
    const char* name;
    ScriptedAnswer answer;
    bool listening;
  };
  // The rows fail at different stages: on the status, while waiting, in the middle of the body and
  // before a connection exists. Their messages are built from different errors, so each has to be
  // checked for the credentials.
  const Case cases[] = {
      {"unexpected status", {ScriptedHttpServer::Response(302, "", "Location: /x\r\n"), false}, true},
      {"stalled server", {"", true}, true},
      {"answer cut short", {"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nshort", false, true}, true},
      {"nothing listening", {}, false},
  };
  for (const auto& c : cases) {
    ScriptedHttpServer server([&](const HttpRequest&) { return c.answer; });
    std::string hostport = server.url().substr(std::string("http://").size());
    // The scripted server still runs in this case but is not used; the address is replaced by a
    // port where nothing listens.
    if (!c.listening) hostport = "127.0.0.1:" + std::to_string(testsupport::FreePort());
    WebDavOptions opts;
    opts.base_url = "http://test:" + secret + "@" + hostport + "/base/";
    // The stalled row waits for its timeout in one call after another, so a short limit keeps the
    // test quick.
    opts.request_timeout = std::chrono::milliseconds(300);
    WebDavClient client(opts);
    for (const auto& err : failuresOfAllOperations(client)) {
      // A null error would make the search below pass without having looked at a message.
      ASSERT_NE(err, nullptr) << c.name;
      EXPECT_EQ(platform::Text(err).find(secret), std::string::npos) << c.name << ": " << platform::Text(err);
    }
    // A cut answer passes the check (its status is 200); the others fail it.
    const platform::error check = platform::ErrorOf(client.Connect());
    EXPECT_EQ(platform::Text(check).find(secret), std::string::npos) << c.name << ": " << platform::Text(check);
    // Searching backwards from position 0 can match only at the very start, so this tests for a
    // prefix. Only the 302 has a message that is fixed in full: it shows the base URL with host
    // and port but without the user information.
    if (c.answer.raw.rfind("HTTP/1.1 302", 0) == 0) {
      EXPECT_EQ(platform::Text(check), "Connect http://" + hostport + "/base/: 302");
    }
  }
}

TEST(WebDavOptionsDefaults, EveryWaitEndsBeforeTheRequestDeadline) {
  const WebDavOptions opts;
  EXPECT_LT(opts.request_timeout, std::chrono::seconds(30));  // the server's request deadline
  // A connection attempt is part of the request, so a longer limit for it could never take effect.
  EXPECT_LE(opts.connect_timeout, opts.request_timeout);
  EXPECT_LE(opts.check_timeout, std::chrono::seconds(5));
  // Zero is the value other tests use to take the stall bound out of play, so the default must be
  // above it. It must also be shorter than the request limit, or a silent server would be noticed
  // only when the whole request runs out.
  EXPECT_GT(opts.stall_timeout.count(), 0);
  EXPECT_LT(opts.stall_timeout, opts.request_timeout);
}

}  // namespace
}  // namespace davsite::filesystem

namespace davsite::filesystem {
namespace {

// Listings as real servers write them (trimmed to what matters), each asked for the folder
// "dir" under the base "/base/": every shape must give the same entries.
TEST_F(ScriptedWebDavTest, ListingsOfEveryServerShape) {
  const std::string date = "Wed, 01 May 2024 10:00:00 GMT";
  // These bodies use the prefix D: where the helpers at the top use d:. A client that compared
  // prefixes instead of namespaces would find nothing in one of them.
  const std::string collection = "<D:resourcetype><D:collection/></D:resourcetype>";
  // One response in the D: prefix with the given href, properties and extra property sets.
  const auto resp = [](const std::string& href, const std::string& props, const std::string& more = "") {
    // The extra property sets follow the successful one inside the same response, which is how a
    // server reports properties it does not have.
    return "<D:response><D:href>" + href + "</D:href><D:propstat><D:prop>" + props +
           "</D:prop><D:status>HTTP/1.1 200 OK</D:status></D:propstat>" + more + "</D:response>";
  };
  const auto doc = [](const std::string& responses) {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?><D:multistatus xmlns:D=\"DAV:\">" + responses +
           "</D:multistatus>";
  };
  // Unescaped once this ends in "50% + mehr". The bare plus sign has to stay a plus and not become
  // a space, and the percent sign must not be unescaped a second time.
  const std::string special = "B%C3%A4r%20Stra%C3%9Fe%2050%25%20+%20mehr";
  struct Case {
    const char* server;
    std::string body;
    // The listed folder itself is not counted. Only the first chezdav row has a third entry, its
    // index.md.
    std::size_t entries = 2;  // the folder and the cover, and any other file
  };
  // The folder's own entry stands first, in the middle or last, and its href may be a path, a full
  // URL without the closing slash, or empty. It therefore cannot be found by position: the href
  // decides, and where that is empty, the display name "dir". Properties in a 404 set are to be
  // ignored, so an empty display name there must not replace the name from the href.
  const Case cases[] = {
      {"apache: own entry first, types given",
       doc(resp("/base/dir/", collection + "<D:getlastmodified>" + date + "</D:getlastmodified>") +
           resp("/base/dir/" + special + "/", collection + "<D:getlastmodified>" + date + "</D:getlastmodified>") +
           resp("/base/dir/Titel%20Bild.jpg",
                "<D:getcontenttype>image/jpeg</D:getcontenttype><D:getcontentlength>7</D:getcontentlength>"
                "<D:getlastmodified>" +
                    date + "</D:getlastmodified>"))},
      {"nginx dav-ext: no content type at all",
       doc(resp("/base/dir/", "<D:displayname>dir</D:displayname>" + collection) +
           resp("/base/dir/" + special + "/", "<D:displayname>B\xC3\xA4r</D:displayname>" + collection +
                                                  "<D:getlastmodified>" + date + "</D:getlastmodified>") +
           resp("/base/dir/Titel%20Bild.jpg", "<D:getcontentlength>7</D:getcontentlength><D:getlastmodified>" + date +
                                                  "</D:getlastmodified><D:resourcetype></D:resourcetype>"))},
      {"lighttpd: %2B, folder type, display name only in a 404 set",
       doc(resp("/base/dir/", collection + "<D:getcontenttype>httpd/unix-directory</D:getcontenttype>") +
           resp("/base/dir/B%C3%A4r%20Stra%C3%9Fe%2050%25%20%2B%20mehr/",
                collection + "<D:getcontenttype>httpd/unix-directory</D:getcontenttype><D:getlastmodified>" + date +
                    "</D:getlastmodified>",
                "<D:propstat><D:prop><displayname xmlns=\"DAV:\"/></D:prop>"
                "<D:status>HTTP/1.1 404 Not Found</D:status></D:propstat>") +
           resp("/base/dir/Titel%20Bild.jpg",
                "<D:getcontenttype>image/jpeg</D:getcontenttype><D:getcontentlength>7"
                "</D:getcontentlength><D:getlastmodified>" +
                    date + "</D:getlastmodified>"))},
      {"sabre: small hex, %2b, type only in the 404 set",
       "<d:multistatus xmlns:d=\"DAV:\"><d:response><d:href>/base/dir/</d:href><d:propstat><d:prop><d:resourcetype>"
       "<d:collection/></d:resourcetype></d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>"
       "<d:response><d:href>/base/dir/B%c3%a4r%20Stra%c3%9fe%2050%25%20%2b%20mehr/</d:href><d:propstat><d:prop>"
       "<d:resourcetype><d:collection/></d:resourcetype><d:getlastmodified>" +
           date +
           "</d:getlastmodified></d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>"
           "<d:response><d:href>/base/dir/Titel%20Bild.jpg</d:href><d:propstat><d:prop><d:resourcetype/>"
           "<d:getcontentlength>7</d:getcontentlength><d:getlastmodified>" +
           date +
           "</d:getlastmodified></d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat><d:propstat><d:prop>"
           "<d:displayname/><d:getcontenttype/></d:prop><d:status>HTTP/1.1 404 Not Found</d:status></d:propstat>"
           "</d:response></d:multistatus>"},
      {"chezdav: full URLs, no trailing slash, own entry third, empty hrefs, ISO dates",
       doc(resp("http://127.0.0.1:1/base/dir/index.md", "<D:getlastmodified>2024-05-01T10:00:00Z</D:getlastmodified>") +
           resp("",
                "<D:displayname>Titel Bild.jpg</D:displayname><D:getcontenttype>image/jpeg</D:getcontenttype>"
                "<D:getcontentlength>7</D:getcontentlength><D:getlastmodified>2024-05-01T10:00:00Z"
                "</D:getlastmodified>") +
           resp("http://127.0.0.1:1/base/dir", "<D:displayname>dir</D:displayname>" + collection) +
           resp("",
                "<D:displayname>B\xC3\xA4r Stra\xC3\x9F"
                "e 50% + mehr</D:displayname>" +
                    collection +
                    "<D:getcontenttype>inode/directory</D:getcontenttype><D:getlastmodified>2024-05-01T12:00:00+02:00"
                    "</D:getlastmodified>")),
       3},
      {"chezdav below a name with %: every href empty, own entry by its name",
       doc(resp("",
                "<D:displayname>Titel Bild.jpg</D:displayname><D:getcontentlength>7</D:getcontentlength>"
                "<D:getlastmodified>2024-05-01T10:00:00Z</D:getlastmodified>") +
           resp("", "<D:displayname>dir</D:displayname>" + collection) +
           resp("",
                "<D:displayname>B\xC3\xA4r Stra\xC3\x9F"
                "e 50% + mehr</D:displayname>" +
                    collection + "<D:getlastmodified>2024-05-01T10:00:00Z</D:getlastmodified>") +
           resp("", collection))},
      {"default namespace, own entry last",
       "<multistatus xmlns=\"DAV:\"><response><href>/base/dir/" + special +
           "/</href><propstat><prop><resourcetype><collection/></resourcetype><getlastmodified>Wednesday, 01-May-24 "
           "10:00:00 GMT</getlastmodified></prop><status>HTTP/1.1 200 OK</status></propstat></response><response>"
           "<href>/base/dir/Titel%20Bild.jpg</href><propstat><prop><getlastmodified>Wed May  1 10:00:00 2024"
           "</getlastmodified><getcontentlength>7</getcontentlength></prop><status>HTTP/1.1 200 OK</status></propstat>"
           "</response><response><href>/base/dir/</href><propstat><prop><resourcetype><collection/></resourcetype>"
           "</prop><status>HTTP/1.1 200 OK</status></propstat></response></multistatus>"},
  };
  // The literal is split because the letter e is a hexadecimal digit: written in one piece, \x9F
  // and the e after it would be read as a single, too large escape.
  const std::string folder_name =
      "B\xC3\xA4r Stra\xC3\x9F"
      "e 50% + mehr";
  const Time may_first{1714557600, 0, 0};
  for (const auto& c : cases) {
    ScriptedHttpServer server([&](const HttpRequest&) { return answer207(c.body); });
    auto list = clientFor(server)->ReadDir("dir");
    ASSERT_TRUE(list.has_value()) << c.server << ": " << platform::Text(list.error());
    // The rows list the folder and the cover in different orders, so entries are looked up by name
    // instead of by index.
    std::map<std::string, std::shared_ptr<const FileInfo>> byName;
    for (const auto& e : *list) byName[e->Name()] = AsFileInfo(e);
    // An entry with neither an href nor a display name is left out.
    ASSERT_EQ(list->size(), c.entries) << c.server;
    // The names must be present before operator[] is used below, since it would insert a null
    // pointer for a missing one and the next line would crash.
    ASSERT_TRUE(byName.count(folder_name)) << c.server;
    ASSERT_TRUE(byName.count("Titel Bild.jpg")) << c.server;
    const auto& page = byName[folder_name];
    EXPECT_TRUE(page->IsDir()) << c.server;
    // The path is built from the folder asked for and the entry's name, so it comes out the same
    // whether the href was a path, a full URL or empty.
    EXPECT_EQ(page->Path(), "/dir/" + folder_name + "/") << c.server;
    // The rows write this moment in several ways, among them 12:00:00+02:00 and 10:00:00Z. Only
    // the seconds are compared, so the offset kept with the time does not matter.
    EXPECT_EQ(page->ModTime().unix_seconds, may_first.unix_seconds) << c.server;
    const auto& cover = byName["Titel Bild.jpg"];
    EXPECT_FALSE(cover->IsDir()) << c.server;
    EXPECT_EQ(cover->Path(), "/dir/Titel Bild.jpg") << c.server;
    // Several rows send no content type for the cover, so there the type has to be derived from
    // the name's .jpg ending.
    EXPECT_EQ(cover->ContentType(), "image/jpeg") << c.server;
    EXPECT_EQ(cover->Size(), 7) << c.server;
    EXPECT_EQ(cover->ModTime().unix_seconds, may_first.unix_seconds) << c.server;
  }
}

TEST(DavDates, EveryFormServersWrite) {
  const std::int64_t may_first = 1714557600;  // 2024-05-01T10:00:00Z
  // Two-digit years fall into two centuries: 24 is 2024, but 71 is 1971, which gives 41940000.
  // Forms without a zone count as UTC, and white space around the text is accepted. A day that
  // does not exist, such as 31 February, is refused instead of rolling over into March. No row
  // stands for the epoch itself, so 0 is free to mark the unreadable ones.
  const struct {
    const char* text;
    std::int64_t unix;  // 0: unreadable
  } cases[] = {
      {"Wed, 01 May 2024 10:00:00 GMT", may_first},
      {"Wed, 01 May 2024 10:00:00 UTC", may_first},
      {"Wed, 01 May 2024 12:00:00 +0200", may_first},
      {"Wednesday, 01-May-24 10:00:00 GMT", may_first},
      {"Saturday, 01-May-71 10:00:00 GMT", 41940000},
      {"Wed May  1 10:00:00 2024", may_first},
      {"2024-05-01T10:00:00Z", may_first},
      {"2024-05-01T10:00:00.250Z", may_first},
      {"2024-05-01T12:00:00+02:00", may_first},
      {"2024-05-01T12:00:00+0200", may_first},
      {"2024-05-01 10:00:00", may_first},
      {" 2024-05-01T10:00:00Z\n", may_first},
      {"", 0},
      {"yesterday", 0},
      {"Wed, 31 Feb 2024 10:00:00 GMT", 0},
      {"Wed, 01 May 2024 25:00:00 GMT", 0},
      {"2024-05-01T10:00:00Zjunk", 0},
      {"2024-13-01T10:00:00Z", 0},
      {"Wed, 01 Mai 2024 10:00:00 GMT", 0},
      {"1714557600", 0},
  };
  for (const auto& c : cases) {
    const auto t = ParseDavDate(c.text);
    EXPECT_EQ(t.has_value(), c.unix != 0) << c.text;
    // The check above does not stop the loop, so the value is read only if there is one and the
    // row expects one.
    if (t && c.unix != 0) {
      EXPECT_EQ(t->unix_seconds, c.unix) << c.text;
    }
  }
}

// An unreadable date is unknown (the zero time), never the epoch, and logged once per path.
TEST_F(ScriptedWebDavTest, UnreadableDatesAreUnknownAndLoggedOncePerPath) {
  // The second file has a readable date, which shows that one bad date neither spoils the rest of
  // the listing nor adds a log line for its neighbour.
  const std::string body =
      multistatus(kFolderSelf + response("/base/dir/a.md", "<d:getlastmodified>soon</d:getlastmodified>") +
                  response("/base/dir/b.md", "<d:getlastmodified>Wed, 01 May 2024 10:00:00 GMT</d:getlastmodified>"));
  ScriptedHttpServer server([&](const HttpRequest&) { return answer207(body); });
  testsupport::LogCapture logs;
  auto client = clientFor(server);
  // One client makes all three listings, because the memory of paths already logged has to last
  // from one call to the next.
  for (int i = 0; i < 3; ++i) {
    auto list = client->ReadDir("dir");
    ASSERT_TRUE(list.has_value());
    // Index 0 is a.md: the folder's own entry, first in the body, is not in the result. The zero
    // time differs from the epoch, which would look like a real date in 1970.
    EXPECT_TRUE((*list)[0]->ModTime().IsZero());
    EXPECT_FALSE((*list)[1]->ModTime().IsZero());
  }
  const auto lines = logs.Matching("unreadable modification date");
  // Three listings met the same bad date, so three lines here would mean that it is logged on each
  // call.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("path=/dir/a.md date=soon"), std::string::npos) << lines[0];
}

// A refused password shows in the log: the status and the base URL without credentials, once
// per interval, then with the number of refusals not logged.
TEST(WebDavRefusals, AreLoggedAtMostOncePerIntervalWithACount) {
  // Servers refuse with either status, 401 for missing or wrong credentials and 403 for lack of
  // permission, and both have to reach the log.
  for (const int status : {401, 403}) {
    ScriptedHttpServer server([&](const HttpRequest&) {
      return ScriptedAnswer{ScriptedHttpServer::Response(status, "no"), false};
    });
    WebDavOptions opts;
    const std::string url = server.url();
    // The credentials are placed in the URL so that the log lines, which print the base URL, would
    // show them if they were not removed.
    opts.base_url = "http://test:s3cret@" + url.substr(std::string_view("http://").size()) + "/base";
    // The interval is shortened to 300 ms so that the test can wait until it has passed; the sleep
    // of 350 ms below must stay longer than this.
    opts.refusal_record_every = std::chrono::milliseconds(300);
    WebDavClient client(opts);
    testsupport::LogCapture logs;
    EXPECT_NE(platform::ErrorOf(client.Connect()), nullptr);  // the start-up check reports its own failure
    // The failed Connect writes no refusal line and does not start the interval, otherwise the
    // first Read below would not be logged with a count of 0.
    EXPECT_TRUE(logs.Matching("webdav refused access").empty());
    // The first of the four reads is logged and the other three fall into the same interval, so
    // they are only counted.
    for (int i = 0; i < 4; ++i) EXPECT_FALSE(client.Read("a.md").has_value());
    std::this_thread::sleep_for(std::chrono::milliseconds(350));
    // The interval is over, so this refusal is logged and reports the three before it: four reads
    // minus the logged one gives suppressed=3.
    EXPECT_FALSE(client.ReadDir("dir").has_value());
    const auto lines = logs.Matching("webdav refused access");
    ASSERT_EQ(lines.size(), 2u) << status;
    // The base URL appears as it was given, without a closing slash, while the target has the
    // slash that joins it to the path.
    const std::string want = "status=" + std::to_string(status) + " url=" + url + "/base target=" + url + "/base/";
    EXPECT_NE(lines[0].find(want + "a.md suppressed=0"), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find(want + "dir/ suppressed=3"), std::string::npos) << lines[1];
    // All captured lines are searched, not just the refusals, since the password must not slip
    // into some other message either.
    for (const auto& l : logs.Lines()) EXPECT_EQ(l.find("s3cret"), std::string::npos) << l;
  }
}

}  // namespace
}  // namespace davsite::filesystem
