// The server's own set-up steps, and the answers of the assembled chain of routes.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>

#include "components/images/images.h"
#include "components/translate/translate.h"
#include "handlers/answers/answers.h"
#include "handlers/resthome/resthome.h"
#include "handlers/restimage/restimage.h"
#include "http/coding.h"
#include "http/file_server.h"
#include "http/mux.h"
#include "internal/server.h"
#include "platform/memo.h"
#include "platform/url.h"
#include "server/client_addr.h"
#include "support/response_recorder.h"
#include "templer/templer.h"
#include "web/static_fs.h"

namespace davsite::server {
namespace {

using platform::http::Coding;
using platform::http::ResponseRecorder;

// The text must be a whole decimal number with at most a leading sign. Spaces, a lone sign or a
// number too big for 64 bits give the default 8080, and so does 0. The port range isn't checked
// here: -1 and 70000 come back as they are.
TEST(ParsePort, DefaultsAndSigns) {
  const struct {
    const char* value;
    std::int64_t want;
  } cases[] = {
      {nullptr, 8080}, {"", 8080},      {"abc", 8080}, {"0", 8080},
      {"+9000", 9000}, {"09000", 9000}, {"-1", -1},    {"70000", 70000},
      {" 9000", 8080}, {"9000 ", 8080}, {"+", 8080},   {"99999999999999999999", 8080},
  };
  // The first case has a null value, so the failure message names it in words instead of streaming
  // a null char pointer.
  for (const auto& c : cases) EXPECT_EQ(parsePort(c.value), c.want) << (c.value ? c.value : "unset");
}

// One page "about" with a long body, every other uid missing.
class onePage final : public resthome::PageService {
 public:
  platform::Result<page::Page> GetPage(const platform::Context&, std::string_view uid) const override {
    if (uid != "about") return std::unexpected(page::ErrNotFound);
    page::Page p;
    p.UID = "about";
    p.Title = "About";
    // The hundred paragraphs come to 4690 bytes of repetitive text, so a coded answer is clearly
    // shorter than the plain one, as the coding test demands.
    for (int i = 0; i < 100; ++i)
      p.Content += "<p>A paragraph about this site, number " + std::to_string(i) + ".</p>\n";
    return p;
  }
  // An empty list counts as success, so nothing that asks for the page headers sees an error from
  // this service.
  platform::Result<std::vector<page::PageHeader>> GetPages(const platform::Context&) const override {
    return std::vector<page::PageHeader>{};
  }
};

// Every image is the same JPEG-looking body.
class oneImage final : public restimage::ImageService {
 public:
  images::ImageResult GetImage(const platform::Context&, std::string_view, const images::Options&) const override {
    return {body, "image/jpeg", nullptr, nullptr};
  }
  // The body is 4 + 5000 = 5004 bytes. The run of one letter would shrink well, so the test that
  // images stay uncoded can't pass merely because coding would gain nothing.
  std::shared_ptr<const std::string> body =
      std::make_shared<const std::string>("\xff\xd8\xff\xe0" + std::string(5000, 'j'));
};

// The routes as the server assembles them, over the page and image services above.
struct Routes {
  Routes() {
    resthome::New(language, std::make_shared<onePage>());
    restimage::New(language, std::make_shared<oneImage>());
    language.Handle("/", platform::http::FileServer(web::GetStaticFS()));
    EXPECT_TRUE(registerStatic(outer).has_value());
    outer.Handle("/", catchAll(*translations, language.AsHandler()));
    handler = templer::Middleware(outer.AsHandler());
  }
  ResponseRecorder Get(const std::string& path, std::vector<std::pair<std::string, std::string>> headers = {},
                       const std::string& method = "GET") {
    platform::http::Request r;
    r.method = method;
    r.target = r.path = r.raw_path = path;
    r.ctx = platform::Context::Background();
    for (const auto& [k, v] : headers) r.header.Set(k, v);
    ResponseRecorder w;
    handler(w, r);
    return w;
  }

  // Declared first and so destroyed last, after the handler that was built from *translations.
  std::shared_ptr<const translate::Service> translations = translate::New();
  platform::http::ServeMux outer, language;
  platform::http::Handler handler;
};

// Built on the first call and then shared by the tests, so anything the handlers keep between
// requests carries over from one test to the next.
Routes& routes() {
  static Routes r;
  return r;
}

// A missing or unknown Content-Encoding is taken as the identity. A body that can't be decoded
// becomes a marker text, so the comparison in the test fails with a readable message.
std::string decoded(const ResponseRecorder& w) {
  const std::string_view name = w.Sent().Get("Content-Encoding");
  const Coding c = name == "br" ? Coding::Brotli : name == "gzip" ? Coding::Gzip : Coding::Identity;
  auto body = platform::http::Decompress(c, w.body);
  return body ? *body : "(undecodable)";
}

TEST(ClientAddress, OnlyTrustedPeersAreBelievedAndTheListIsReadFromTheRight) {
  const TrustedProxies trusted = *TrustedProxies::Parse("127.0.0.0/8, ::1 10.1.0.0/16,fd00::/8");
  const struct {
    std::string peer;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string want;
  } cases[] = {
      {"192.0.2.1", {}, "192.0.2.1"},
      // An untrusted peer is the client, whatever it says.
      {"192.0.2.1", {{"X-Forwarded-For", "198.51.100.9"}}, "192.0.2.1"},
      {"127.0.0.1", {}, "127.0.0.1"},
      {"127.0.0.1", {{"X-Forwarded-For", "198.51.100.9"}}, "198.51.100.9"},
      // A forged head of the list is left of the first untrusted address and ignored.
      {"127.0.0.1", {{"X-Forwarded-For", "6.6.6.6, 198.51.100.9, 10.1.2.3"}}, "198.51.100.9"},
      {"127.0.0.1", {{"X-Forwarded-For", "6.6.6.6"}, {"X-Forwarded-For", "198.51.100.9 , 10.1.2.3"}}, "198.51.100.9"},
      // Every hop trusted: the farthest one.
      {"::1", {{"X-Forwarded-For", "10.1.0.7, 127.0.0.5"}}, "10.1.0.7"},
      {"10.1.200.1", {{"X-Forwarded-For", "2001:db8::7"}}, "2001:db8::7"},
      {"10.2.0.1", {{"X-Forwarded-For", "198.51.100.9"}}, "10.2.0.1"},  // outside 10.1.0.0/16
      {"fd12::1", {{"X-Forwarded-For", "198.51.100.9"}}, "198.51.100.9"},
      // Forwarded, when there is no X-Forwarded-For: quotes, brackets and ports taken off.
      {"127.0.0.1", {{"Forwarded", "for=198.51.100.9;proto=https"}}, "198.51.100.9"},
      {"127.0.0.1", {{"Forwarded", R"(for="[2001:db8::7]:4711", for=10.1.0.1:80)"}}, "2001:db8::7"},
      {"127.0.0.1", {{"Forwarded", "For=198.51.100.9"}, {"X-Forwarded-For", "203.0.113.5"}}, "203.0.113.5"},
      // A hop that is no address cannot be checked: the nearest known hop stands in.
      {"127.0.0.1", {{"Forwarded", "for=unknown, for=10.1.0.9"}}, "10.1.0.9"},
      {"127.0.0.1", {{"X-Forwarded-For", "garbage"}}, "127.0.0.1"},
  };
  for (const auto& c : cases) {
    platform::http::Request r;
    r.remote_addr = c.peer;
    for (const auto& [name, value] : c.headers) r.header.Add(name, value);
    EXPECT_EQ(ClientAddress(r, trusted), c.want) << c.peer << " " << (c.headers.empty() ? "" : c.headers[0].second);
  }
  // Nothing trusted: always the peer.
  platform::http::Request r;
  r.remote_addr = "127.0.0.1";
  r.header.Add("X-Forwarded-For", "198.51.100.9");
  EXPECT_EQ(ClientAddress(r, *TrustedProxies::Parse("")), "127.0.0.1");
  EXPECT_EQ(ClientAddress(r, TrustedProxies::Loopback()), "198.51.100.9");
  for (const char* bad : {"10.0.0.0/33", "::/129", "10.0.0.0/", "10.0.0.0/x", "localhost", "10.0.0.256"}) {
    EXPECT_FALSE(TrustedProxies::Parse(bad).has_value()) << bad;
  }
}

TEST(CacheMiddleware, FailuresAreNotKeptMissingPagesAre) {
  const struct {
    int status;
    std::string retry_after;  // a handler's own, "" for none
    std::string cache_control, want_retry_after;
  } cases[] = {
      {200, "", "public, max-age=45", ""}, {404, "", "public, max-age=45", ""},
      {500, "", "no-store", ""},           {503, "", "no-store", std::string(kRetryAfterSeconds)},
      {503, "120", "no-store", "120"},
  };
  for (const auto& c : cases) {
    const auto handler = cacheMiddleware(std::chrono::seconds(45))([&](auto& w, auto&) {
      if (!c.retry_after.empty()) w.Headers().Set("Retry-After", c.retry_after);
      w.WriteHeader(c.status);
      (void)w.Write("x");
    });
    ResponseRecorder w;
    platform::http::Request r;
    r.method = "GET";
    r.path = "/";
    handler(w, r);
    EXPECT_EQ(w.Code(), c.status);
    EXPECT_EQ(w.Sent().Get("Cache-Control"), c.cache_control) << c.status;
    EXPECT_EQ(w.Sent().Get("Retry-After"), c.want_retry_after) << c.status;
    EXPECT_EQ(w.Sent().Get("Vary"), "HX-Request,Accept-Language,Accept-Encoding");
  }
}

// Fetches each path twice, with and without Accept-Encoding, and takes the plain answer as the
// reference for status, type and decoded body.
TEST(Routes, CodedAnswersDecodeToTheIdentityAndCarryVary) {
  const char* const kVary = "HX-Request,Accept-Language,Accept-Encoding";
  const struct {
    const char* path;
    std::vector<std::pair<std::string, std::string>> headers;
    const char* coding;
  } cases[] = {
      {"/de/about", {{"Accept-Encoding", "br, gzip"}}, "br"},
      {"/de/about", {{"Accept-Encoding", "gzip"}}, "gzip"},
      {"/de/about", {{"Accept-Encoding", "br"}, {"HX-Request", "true"}}, "br"},
      {"/de/missing", {{"Accept-Encoding", "br"}}, "br"},  // the error page is text too
      {"/css/output.css", {{"Accept-Encoding", "br, gzip"}}, "br"},
      {"/de/js/htmx.min.js", {{"Accept-Encoding", "gzip"}}, "gzip"},
  };
  for (const auto& c : cases) {
    auto identity_headers = c.headers;
    // Accept-Encoding must stand first in each case, as the first header is the one dropped. The
    // others stay, so with HX-Request a fragment is compared with a fragment.
    identity_headers.erase(identity_headers.begin());
    const ResponseRecorder identity = routes().Get(c.path, identity_headers);
    const ResponseRecorder coded = routes().Get(c.path, c.headers);
    EXPECT_FALSE(identity.Sent().Has("Content-Encoding")) << c.path;
    EXPECT_EQ(coded.Sent().Get("Content-Encoding"), c.coding) << c.path;
    EXPECT_EQ(coded.Code(), identity.Code()) << c.path;
    EXPECT_EQ(coded.Sent().Get("Vary"), kVary) << c.path;
    EXPECT_EQ(decoded(coded), identity.body) << c.path;
    EXPECT_LT(coded.body.size(), identity.body.size()) << c.path;
    EXPECT_EQ(coded.Sent().Get("Content-Type"), identity.Sent().Get("Content-Type")) << c.path;
  }
}

// A strong tag stands for exact bytes, so the br and identity forms of one page need different
// tags, as do page and fragment, and German and English.
TEST(Routes, PagesFragmentsImagesAndFilesHaveTheirOwnTags) {
  const std::vector<std::pair<std::string, std::string>> br{{"Accept-Encoding", "br"}};
  const std::string page(routes().Get("/de/about", br).Sent().Get("Etag"));
  const std::string fragment(routes().Get("/de/about", {br[0], {"HX-Request", "true"}}).Sent().Get("Etag"));
  const std::string identity(routes().Get("/de/about").Sent().Get("Etag"));
  const std::string english(routes().Get("/en/about", br).Sent().Get("Etag"));
  const std::string image(routes().Get("/de/images/abc", br).Sent().Get("Etag"));
  const std::string css(routes().Get("/css/output.css", br).Sent().Get("Etag"));
  const std::vector<std::string> tags{page, fragment, identity, english, image, css};
  for (size_t i = 0; i < tags.size(); ++i) {
    // A weak tag starts with W/ and fails here, and so does an empty one.
    EXPECT_TRUE(tags[i].starts_with('"') && tags[i].ends_with('"')) << i << " " << tags[i];  // strong
    // Comparing only with earlier tags covers each pair once: 15 pairs for six tags.
    for (size_t j = 0; j < i; ++j) EXPECT_NE(tags[i], tags[j]) << i << " " << j;
  }
  EXPECT_EQ(routes().Get("/de/about", br).Sent().Get("Etag"), page);  // stable
}

TEST(Routes, ARevisitCostsOnly304s) {
  for (const char* path : {"/de/about", "/de/images/abc", "/css/output.css", "/de/css/output.css"}) {
    // The empty string sends the header with no value, which isn't the same as leaving it out.
    for (const char* accept : {"br, gzip", "gzip", ""}) {
      const ResponseRecorder first = routes().Get(path, {{"Accept-Encoding", accept}});
      // Stops the test here, since the tag of a failed answer would make the second request
      // meaningless.
      ASSERT_EQ(first.Code(), 200) << path;
      const std::string tag(first.Sent().Get("Etag"));
      // The current tag comes second, behind a stale weak one, so the server has to search the
      // whole list and not just its first entry.
      const ResponseRecorder again =
          routes().Get(path, {{"Accept-Encoding", accept}, {"If-None-Match", "W/\"old\", " + tag}});
      EXPECT_EQ(again.Code(), 304) << path << " " << accept;
      EXPECT_EQ(again.body, "") << path;
      EXPECT_EQ(again.Sent().Get("Etag"), tag) << path;
      EXPECT_EQ(again.Sent().Get("Vary"), first.Sent().Get("Vary")) << path;
      EXPECT_EQ(again.Sent().Get("Cache-Control"), first.Sent().Get("Cache-Control")) << path;
      EXPECT_FALSE(again.Sent().Has("Content-Encoding")) << path;
    }
  }
}

TEST(Routes, ImagesAreNeverCoded) {
  const ResponseRecorder w = routes().Get("/de/images/abc", {{"Accept-Encoding", "br, gzip"}});
  EXPECT_EQ(w.Code(), 200);
  EXPECT_EQ(w.Sent().Get("Content-Type"), "image/jpeg");
  EXPECT_FALSE(w.Sent().Has("Content-Encoding"));
  // A new oneImage holds the same bytes as the one behind the routes, so this compares content and
  // not pointers.
  EXPECT_EQ(w.body, *oneImage().body);
}

TEST(Routes, RangesGetTheIdentityAndStaticErrorsNoCoding) {
  // The cases below need this file to hold at least 100 bytes and at most 999999, so that the
  // first range can be met and the last can't.
  const std::string css(*web::GetStaticFS().File("css/output.css"));
  for (const char* path : {"/css/output.css", "/de/css/output.css"}) {
    const ResponseRecorder w = routes().Get(path, {{"Accept-Encoding", "br, gzip"}, {"Range", "bytes=0-99"}});
    EXPECT_EQ(w.Code(), 206) << path;
    EXPECT_FALSE(w.Sent().Has("Content-Encoding")) << path;
    // Both ends of a byte range are inclusive: 0-99 is 100 bytes, counted in the uncoded file.
    EXPECT_EQ(w.body, css.substr(0, 100)) << path;
  }
  // A page ignores the range and comes whole with status 200, yet the Range header still keeps it
  // uncoded.
  const ResponseRecorder page = routes().Get("/de/about", {{"Accept-Encoding", "br"}, {"Range", "bytes=0-99"}});
  EXPECT_EQ(page.Code(), 200);
  EXPECT_FALSE(page.Sent().Has("Content-Encoding"));

  // A static error carries no tag and no caching rule that belongs to the file, but keeps Vary.
  // Unlike the page for /de/missing, it stays uncoded even though the client accepts a coding.
  const struct {
    const char* path;
    std::vector<std::pair<std::string, std::string>> headers;
    int status;
  } errors[] = {
      {"/de/css/missing.css", {{"Accept-Encoding", "br"}}, 404},
      {"/css/output.css", {{"Accept-Encoding", "br"}, {"Range", "bytes=999999-"}}, 416},
      {"/de/js/htmx.min.js", {{"Accept-Encoding", "gzip"}, {"If-Match", "\"other\""}}, 412},
  };
  for (const auto& c : errors) {
    const ResponseRecorder w = routes().Get(c.path, c.headers);
    EXPECT_EQ(w.Code(), c.status) << c.path;
    EXPECT_FALSE(w.Sent().Has("Content-Encoding")) << c.path;
    EXPECT_FALSE(w.Sent().Has("Etag")) << c.path;
    EXPECT_FALSE(w.Sent().Has("Cache-Control")) << c.path;
    EXPECT_EQ(w.Sent().Get("Vary"), "HX-Request,Accept-Language,Accept-Encoding") << c.path;
  }
}

// A kept page answer is looked up at dispatch, before any middleware ran, and kept inside the
// handler, after the request path and the language prefix were taken apart: both must name
// the same key, and requests of another shape another one.
TEST(AnswerKey, TheSameAtDispatchAndInTheHandler) {
  const auto translations = translate::New();
  std::vector<platform::Fingerprint> inHandler;
  const platform::http::Handler chain =
      templer::Middleware(catchAll(*translations, [&](platform::http::ResponseWriter&, platform::http::Request& r) {
        inHandler.push_back(answers::Answers::KeyOf(r));
      }));
  const struct {
    const char* target;
    const char* hx;
  } cases[] = {
      {"/de/", ""},          {"/en/", ""},          {"/de/about", ""},        {"/de/about", "true"},
      {"/de/about?x=1", ""}, {"/en/about", "true"}, {"/de/b%C3%A4r%20x", ""}, {"/de/b%C3%A4r%20x?q=%20", "true"},
  };
  std::vector<platform::Fingerprint> atDispatch;
  for (const auto& c : cases) {
    platform::http::Request r;
    r.method = "GET";
    r.target = c.target;
    const std::string_view target = c.target;
    const auto q = target.find('?');
    r.raw_path = std::string(target.substr(0, q));
    r.raw_query = q == std::string_view::npos ? "" : std::string(target.substr(q + 1));
    r.path = *platform::url::PathUnescape(r.raw_path);
    r.ctx = platform::Context::Background();
    if (*c.hx) r.header.Set("HX-Request", c.hx);
    atDispatch.push_back(answers::Answers::KeyOf(r));
    ResponseRecorder w;
    chain(w, r);
    ASSERT_EQ(inHandler.size(), atDispatch.size()) << c.target;
    EXPECT_EQ(inHandler.back(), atDispatch.back()) << c.target << " hx=" << c.hx;
    for (std::size_t i = 0; i + 1 < atDispatch.size(); ++i) EXPECT_NE(atDispatch[i], atDispatch.back()) << c.target;
  }
}

}  // namespace
}  // namespace davsite::server
