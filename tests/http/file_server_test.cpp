/*
 * These tests call the file server directly with a hand-built request and read the status, headers
 * and body back from a recorder. There are two fixtures, one tree that holds plain bytes and
 * another whose stylesheet also has Brotli and gzip forms and a tag. Each is built on first use
 * and then shared read-only by the tests that need it. The request helpers set caching headers on
 * the recorder before the handler runs, as an outer layer would, so a test can see which of them
 * survive a success, a redirect or an error.
 */
#include <gtest/gtest.h>

#include "http/coding.h"
#include "http/file_server.h"
#include "support/response_recorder.h"

namespace davsite::platform::http {
namespace {

// At 100 bytes the last valid position is 99, which the range cases below rely on. It must outlive
// the tree, which serves these bytes by reference.
const std::string kCSS(100, 'c');

const StaticTree& tree() {
  // The stylesheets are listed out of order on purpose: the walk and the folder listing must both
  // put input.css before output.css.
  static const StaticTree t({{"css/output.css", kCSS},
                             {"css/input.css", "in"},
                             {"favicon.png", "\x89PNG"},
                             {"js/htmx.min.js", "js"},
                             {"robots.txt", "User-agent: *\n"}});
  return t;
}

ResponseRecorder serve(const std::string& method, const std::string& path, const std::string& range = "",
                       const std::string& query = "") {
  Request r;
  r.method = method;
  r.path = path;
  r.raw_query = query;
  // An empty range means no Range header at all, rather than a header with an empty value.
  if (!range.empty()) r.header.Set("Range", range);
  ResponseRecorder w;
  // Set before the handler runs, so that tests can check that a 404 or 416 drops Cache-Control
  // while Vary stays.
  w.header.Set("Cache-Control", "public, max-age=45");
  w.header.Set("Vary", "HX-Request");
  FileServer(tree())(w, r);
  return w;
}

TEST(StaticTree, WalksDepthFirstInLexicalOrder) {
  EXPECT_EQ(tree().Walk(), (std::vector<std::string>{"css/input.css", "css/output.css", "favicon.png", "js/htmx.min.js",
                                                     "robots.txt"}));
}

TEST(FileServer, ServesFilesWithTypeLengthAndRanges) {
  auto w = serve("GET", "/css/output.css");
  EXPECT_EQ(w.Code(), 200);
  EXPECT_EQ(w.Sent().Get("Content-Type"), "text/css; charset=utf-8");
  EXPECT_EQ(w.Sent().Get("Content-Length"), "100");
  EXPECT_EQ(w.Sent().Get("Accept-Ranges"), "bytes");
  EXPECT_EQ(w.body, kCSS);

  // HEAD reports the length of the two-byte file but sends no body.
  auto head = serve("HEAD", "/js/htmx.min.js");
  EXPECT_EQ(head.Sent().Get("Content-Type"), "text/javascript; charset=utf-8");
  EXPECT_EQ(head.Sent().Get("Content-Length"), "2");
  EXPECT_EQ(head.body, "");

  EXPECT_EQ(serve("POST", "/favicon.png").Sent().Get("Content-Type"), "image/png");
}

TEST(FileServer, AnswersRanges) {
  const struct {
    // Ranges are resolved against 100 bytes: "-5" is the last five, 100 - 5 = 95 to 99, and an end
    // of 200 is cut to 99. A start of 100 is past the end, so the 416 names the full size, while
    // malformed ranges get a 416 without Content-Range.
    const char* range;
    int status;
    const char* content_range;
    // Compared only for 200 and 206; the zeros in the 416 rows assert nothing about the error
    // body.
    size_t length;
  } cases[] = {
      {"bytes=0-9", 206, "bytes 0-9/100", 10},
      {"bytes=90-", 206, "bytes 90-99/100", 10},
      {"bytes=-5", 206, "bytes 95-99/100", 5},
      {"bytes=95-200", 206, "bytes 95-99/100", 5},
      {"bytes=100-", 416, "bytes */100", 0},
      {"bytes=5-1", 416, "", 0},
      {"items=0-1", 416, "", 0},
      {"bytes=0-99,0-99", 200, "", 100},  // more than the file: whole file
  };
  for (const auto& c : cases) {
    auto w = serve("GET", "/css/output.css", c.range);
    EXPECT_EQ(w.Code(), c.status) << c.range;
    EXPECT_EQ(w.Sent().Get("Content-Range"), c.content_range) << c.range;
    if (c.status != 416) {
      EXPECT_EQ(w.body.size(), c.length) << c.range;
    }
    if (c.status == 416) {
      EXPECT_FALSE(w.Sent().Has("Cache-Control"));
    }
  }
}

TEST(FileServer, AnswersMultipleRangesAsMultipart) {
  // The two ranges ask for 2 + 3 = 5 bytes, fewer than the file's 100, so they are answered in
  // parts instead of with the whole file.
  auto w = serve("GET", "/css/output.css", "bytes=0-1,10-12");
  EXPECT_EQ(w.Code(), 206);
  const std::string ctype(w.Sent().Get("Content-Type"));
  ASSERT_TRUE(ctype.starts_with("multipart/byteranges; boundary="));
  // The boundary is read back from the header because the test does not fix its value; the body
  // must then use the same one.
  const std::string boundary = ctype.substr(ctype.find('=') + 1);
  // Each part carries its own Content-Range and the file's type. The line break before a later
  // delimiter belongs to the delimiter, not to the part's data, and the last delimiter ends in two
  // more dashes.
  EXPECT_EQ(w.body, "--" + boundary +
                        "\r\nContent-Range: bytes 0-1/100\r\nContent-Type: text/css; charset=utf-8\r\n\r\ncc" +
                        "\r\n--" + boundary +
                        "\r\nContent-Range: bytes 10-12/100\r\nContent-Type: text/css; charset=utf-8\r\n\r\nccc" +
                        "\r\n--" + boundary + "--\r\n");
  // The length covers delimiters and part heads too, not just the five file bytes.
  EXPECT_EQ(w.Sent().Get("Content-Length"), std::to_string(w.body.size()));
}

TEST(FileServer, MissingFilesAndFolders) {
  auto missing = serve("GET", "/css/missing.css");
  EXPECT_EQ(missing.Code(), 404);
  EXPECT_EQ(missing.body, "404 page not found\n");
  EXPECT_FALSE(missing.Sent().Has("Cache-Control"));
  EXPECT_EQ(missing.Sent().Get("Vary"), "HX-Request");

  // The target is relative: from "/css", "css/" resolves to "/css/". The query must be carried
  // over, and POST is redirected as well.
  auto folder = serve("POST", "/css", "", "a=1");
  EXPECT_EQ(folder.Code(), 301);
  EXPECT_EQ(folder.Sent().Get("Location"), "css/?a=1");

  // The redirect goes by the name alone, since the tree has no index.html; "./" resolves to
  // "/css/".
  auto index = serve("GET", "/css/index.html");
  EXPECT_EQ(index.Code(), 301);
  EXPECT_EQ(index.Sent().Get("Location"), "./");

  auto listing = serve("GET", "/css/");
  EXPECT_EQ(listing.Code(), 200);
  EXPECT_EQ(listing.body,
            "<!doctype html>\n<meta name=\"viewport\" content=\"width=device-width\">\n<pre>\n"
            "<a href=\"input.css\">input.css</a>\n<a href=\"output.css\">output.css</a>\n</pre>\n");

  auto root = serve("GET", "/");
  EXPECT_NE(root.body.find("<a href=\"css/\">css/</a>"), std::string::npos);

  // A file asked for with a trailing slash is sent back to its plain name: from "/robots.txt/",
  // "../robots.txt" resolves to "/robots.txt".
  auto file_slash = serve("GET", "/robots.txt/");
  EXPECT_EQ(file_slash.Code(), 301);
  EXPECT_EQ(file_slash.Sent().Get("Location"), "../robots.txt");

  EXPECT_EQ(serve("GET", "/../../etc/passwd").Code(), 404);
}

// A tree whose stylesheet comes with its coded forms and tag, as the embedded tree does.
struct CodedTree {
  // Members are initialized in declaration order: the coded forms and the tag are computed from
  // css, and tree needs all four, so it must stay last.
  std::string css = std::string(3000, 'c') + "}";
  std::string br = *Compress(Coding::Brotli, css, kBuildEffort);
  std::string gz = *Compress(Coding::Gzip, css, kBuildEffort);
  std::string tag = ETagOf(css);
  // The icon is given as bytes alone, which makes it the case of a file without coded forms or
  // tag.
  StaticTree tree{{{"css/output.css", StaticFile(css, br, gz, tag)}, {"favicon.png", "\x89PNG"}}};
};

const CodedTree& coded() {
  static const CodedTree t;
  return t;
}

ResponseRecorder serveCoded(const std::string& method, const std::string& path,
                            std::vector<std::pair<std::string, std::string>> headers) {
  Request r;
  r.method = method;
  r.path = path;
  for (const auto& [k, v] : headers) r.header.Set(k, v);
  ResponseRecorder w;
  w.header.Set("Cache-Control", "public, max-age=86400");
  w.header.Set("Vary", "HX-Request");
  FileServer(coded().tree)(w, r);
  return w;
}

TEST(FileServer, SendsThePrecompressedFormTheClientPrefers) {
  const CodedTree& t = coded();
  const struct {
    const char* accept;  // nullptr: no header
    Coding coding;
    // A reference avoids copying the forms; it stays valid because the fixture is a static object.
    const std::string& bytes;
  } cases[] = {
      {nullptr, Coding::Identity, t.css},        {"br, gzip", Coding::Brotli, t.br},
      {"gzip, deflate", Coding::Gzip, t.gz},     {"br;q=0.1, gzip", Coding::Gzip, t.gz},
      {"identity;q=0", Coding::Identity, t.css},
  };
  // Without a weight a coding counts as 1, so gzip beats "br;q=0.1". When the client rules out
  // identity and names nothing else, the plain bytes are still sent with 200.
  for (const auto& c : cases) {
    std::vector<std::pair<std::string, std::string>> headers;
    if (c.accept != nullptr) headers.emplace_back("Accept-Encoding", c.accept);
    const std::string what = c.accept ? c.accept : "(absent)";
    for (const char* method : {"GET", "HEAD"}) {
      auto w = serveCoded(method, "/css/output.css", headers);
      EXPECT_EQ(w.Code(), 200) << what;
      EXPECT_EQ(w.Sent().Get("Content-Encoding"), CodingName(c.coding)) << what;
      EXPECT_EQ(w.Sent().Get("Content-Type"), "text/css; charset=utf-8") << what;
      EXPECT_EQ(w.Sent().Get("Content-Length"), std::to_string(c.bytes.size())) << what;
      // Accept-Encoding is added even when identity was chosen, because another client could get a
      // different form from the same URL.
      EXPECT_EQ(w.Sent().Get("Vary"), "HX-Request,Accept-Encoding") << what;
      // Each form has its own tag, derived from the tag of the plain bytes, so a cache cannot
      // confuse two forms.
      EXPECT_EQ(w.Sent().Get("Etag"), CodedETag(t.tag, c.coding)) << what;
      EXPECT_EQ(w.body, std::string(method) == "HEAD" ? "" : c.bytes) << what;
    }
  }
  // A range is a part of the identity bytes, whatever the client accepts.
  auto range = serveCoded("GET", "/css/output.css", {{"Accept-Encoding", "br"}, {"Range", "bytes=0-9"}});
  EXPECT_EQ(range.Code(), 206);
  EXPECT_FALSE(range.Sent().Has("Content-Encoding"));
  EXPECT_EQ(range.Sent().Get("Etag"), t.tag);
  EXPECT_EQ(range.body, t.css.substr(0, 10));
  // A file without coded forms has no tag and does not vary.
  auto png = serveCoded("GET", "/favicon.png", {{"Accept-Encoding", "br"}});
  EXPECT_FALSE(png.Sent().Has("Content-Encoding"));
  EXPECT_FALSE(png.Sent().Has("Etag"));
  EXPECT_EQ(png.Sent().Get("Vary"), "HX-Request");
}

TEST(FileServer, AnswersConditionalRequestsByTheFormsTag) {
  const CodedTree& t = coded();
  const std::string br_tag = CodedETag(t.tag, Coding::Brotli);
  const struct {
    const char* method;
    std::vector<std::pair<std::string, std::string>> headers;
    int status;
  } cases[] = {
      {"GET", {{"Accept-Encoding", "br"}, {"If-None-Match", br_tag}}, 304},
      {"HEAD", {{"Accept-Encoding", "br"}, {"If-None-Match", "\"x\", W/" + br_tag}}, 304},
      {"GET", {{"Accept-Encoding", "br"}, {"If-None-Match", "*"}}, 304},
      {"GET", {{"Accept-Encoding", "gzip"}, {"If-None-Match", br_tag}}, 200},  // another form
      {"GET", {{"If-None-Match", t.tag}}, 304},
      {"POST", {{"If-None-Match", t.tag}}, 200},
      // Dates stay without effect: the files carry none.
      {"GET", {{"If-Modified-Since", "Mon, 01 Jan 2024 00:00:00 GMT"}}, 200},
      {"GET", {{"If-Match", t.tag}}, 200},
      {"GET", {{"If-Match", "W/" + t.tag}}, 412},  // If-Match compares strongly
      {"GET", {{"If-Match", "\"other\""}}, 412},
  };
  for (const auto& c : cases) {
    auto w = serveCoded(c.method, "/css/output.css", c.headers);
    // The label takes the last header, so the conditional header must come last in each case and
    // the list must not be empty.
    const std::string what = std::string(c.method) + " " + c.headers.back().second;
    EXPECT_EQ(w.Code(), c.status) << what;
    // A 304 keeps the tag and the caching rule, which apply to the client's stored copy, but drops
    // the headers that describe a body it does not send.
    if (c.status == 304) {
      EXPECT_EQ(w.body, "") << what;
      EXPECT_TRUE(w.Sent().Has("Etag")) << what;
      EXPECT_EQ(w.Sent().Get("Cache-Control"), "public, max-age=86400") << what;
      EXPECT_FALSE(w.Sent().Has("Content-Type")) << what;
      EXPECT_FALSE(w.Sent().Has("Content-Encoding")) << what;
    }
    // A failed precondition must not be cached or tagged as if it were the file.
    if (c.status == 412) {
      EXPECT_FALSE(w.Sent().Has("Etag")) << what;
      EXPECT_FALSE(w.Sent().Has("Cache-Control")) << what;
    }
  }
}

TEST(FileServer, ErrorAnswersDropTheCoding) {
  auto missing = serveCoded("GET", "/css/missing.css", {{"Accept-Encoding", "br"}});
  EXPECT_EQ(missing.Code(), 404);
  // Position 9000 lies past the 3001 bytes of the stylesheet, so the range cannot be met.
  auto bad_range = serveCoded("GET", "/css/output.css", {{"Accept-Encoding", "br"}, {"Range", "bytes=9000-"}});
  EXPECT_EQ(bad_range.Code(), 416);
  // Vary stays on both errors, although the coding, tag and caching rule of a successful answer
  // are gone.
  for (auto* w : {&missing, &bad_range}) {
    EXPECT_FALSE(w->Sent().Has("Content-Encoding"));
    EXPECT_FALSE(w->Sent().Has("Etag"));
    EXPECT_FALSE(w->Sent().Has("Cache-Control"));
    EXPECT_TRUE(w->Sent().Has("Vary"));
  }
}

}  // namespace
}  // namespace davsite::platform::http
