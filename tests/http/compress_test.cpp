/*
 * Runs small handlers through the compression middleware and checks what reaches the client. A
 * handler writes a plain body; the middleware picks a coding from Accept-Encoding, tags the answer
 * for that coding, checks the tag against the request's conditions and sends the coded form, a
 * bare status or the body as it was. The helpers at the top supply the pieces: a compressible
 * page, a handler answering with it, a request, and a recorder for the result. Tags come from the
 * uncoded bytes plus a mark per coding, so a test can predict them from the body.
 */
#include <random>

#include <gtest/gtest.h>

#include "http/buffered_response.h"
#include "http/compress.h"
#include "support/response_recorder.h"

namespace davsite::platform::http {
namespace {

// The marker changes the bytes, and with them the tag. The 200 nearly equal paragraphs make the
// page long and repetitive enough for coding to pay off.
std::string page(std::string_view marker = "") {
  std::string html = "<!doctype html><html><body>";
  html += marker;
  for (int i = 0; i < 200; ++i) html += "<p class=\"prose\">paragraph " + std::to_string(i) + "</p>\n";
  return html + "</body></html>";
}

// A handler answering with a fixed status, content type (none when empty) and body.
Handler answer(int status, std::string type, std::string body) {
  // Captures by copy, because the returned handler outlives the call that made it.
  return [=](ResponseWriter& w, Request&) {
    w.Headers().Set("Cache-Control", "public, max-age=45");
    if (!type.empty()) w.Headers().Set("Content-Type", type);
    // A 200 stays implicit, so these cases also cover a body written before any status.
    if (status != 200) w.WriteHeader(status);
    (void)w.Write(body);
  };
}

Request get(std::vector<std::pair<std::string, std::string>> headers = {}) {
  Request r;
  r.method = "GET";
  r.path = "/de/about";
  for (const auto& [k, v] : headers) r.header.Set(k, v);
  return r;
}

// Builds the middleware anew on each call, wraps the handler in it and runs it on a fresh
// recorder. The request is taken by value, so what the handler does to it does not reach the
// caller's.
ResponseRecorder serve(const Handler& h, Request r) {
  ResponseRecorder w;
  Compress()(h)(w, r);
  return w;
}

TEST(Compress, CodesTextAnswersByAcceptEncoding) {
  const std::string body = page();
  const Handler h = answer(200, "text/html; charset=utf-8", body);
  const struct {
    const char* accept;  // nullptr: no header
    Coding coding;
  } cases[] = {
      {nullptr, Coding::Identity},        {"br, gzip", Coding::Brotli},  {"gzip", Coding::Gzip},
      {"identity;q=0", Coding::Identity}, {"deflate", Coding::Identity},
  };
  // Computed once, since the tag does not depend on the coded bytes: each case expects this value
  // with the mark of its coding.
  const std::string identity_tag = ETagOf(body);
  for (const auto& c : cases) {
    Request r = get();
    if (c.accept != nullptr) r.header.Set("Accept-Encoding", c.accept);
    auto w = serve(h, r);
    const std::string what = c.accept ? c.accept : "(absent)";
    EXPECT_EQ(w.Code(), 200) << what;
    EXPECT_EQ(w.Sent().Get("Content-Encoding"), CodingName(c.coding)) << what;
    // Expected even when the page goes out uncoded, since another Accept-Encoding would have got
    // another body. Without it a cache could hand one client's form to another.
    EXPECT_EQ(w.Sent().Get("Vary"), "Accept-Encoding") << what;
    EXPECT_EQ(w.Sent().Get("Etag"), CodedETag(identity_tag, c.coding)) << what;
    EXPECT_EQ(w.Sent().Get("Cache-Control"), "public, max-age=45") << what;
    EXPECT_EQ(w.Sent().Get("Content-Type"), "text/html; charset=utf-8") << what;
    auto decoded = Decompress(c.coding, w.body);
    ASSERT_TRUE(decoded) << what;
    EXPECT_EQ(*decoded, body) << what;
    if (c.coding != Coding::Identity) {
      EXPECT_LT(w.body.size(), body.size() / 4) << what;
    }
  }
}

TEST(Compress, LeavesWhatIsNotWorthCodingUncoded) {
  // The fixed seed gives the same bytes in each run, so whether the noise can be made smaller does
  // not depend on chance.
  std::mt19937 rng(7);
  std::string noise(4096, '\0');
  for (char& ch : noise) ch = static_cast<char>(rng());
  // After its first four bytes this is the compressible page, so the declared type, not the
  // content, is what keeps it uncoded.
  const std::string jpeg = "\xff\xd8\xff\xe0" + page();
  const struct {
    const char* what;
    Handler handler;
    std::vector<std::pair<std::string, std::string>> headers;
    // False for the redirect; the others get a tag although they go out uncoded.
    bool tagged;
  } cases[] = {
      {"small text", answer(200, "text/html; charset=utf-8", "<p>short</p>"), {}, true},
      {"an image", answer(200, "image/jpeg", jpeg), {}, true},
      {"a font", answer(200, "font/woff2", page()), {}, true},
      {"a range request", answer(200, "text/html; charset=utf-8", page()), {{"Range", "bytes=0-10"}}, true},
      {"a redirect", answer(302, "text/html; charset=utf-8", page()), {}, false},
      {"no coding gains", answer(200, "text/plain; charset=utf-8", noise.substr(0, 1100)), {}, true},
  };
  for (const auto& c : cases) {
    Request r = get(c.headers);
    r.header.Set("Accept-Encoding", "br, gzip");
    auto w = serve(c.handler, r);
    EXPECT_FALSE(w.Sent().Has("Content-Encoding")) << c.what;
    EXPECT_EQ(w.Sent().Has("Etag"), c.tagged) << c.what;
    if (c.tagged) {
      EXPECT_EQ(w.Sent().Get("Etag"), ETagOf(w.body)) << c.what;
    }
  }
}

// An error page is still worth compressing, but a tag on it would invite the client to ask later
// whether the error is unchanged.
TEST(Compress, ErrorPagesAreCodedWithoutATag) {
  Request r = get({{"Accept-Encoding", "gzip"}});
  auto w = serve(answer(404, "text/html; charset=utf-8", page()), r);
  EXPECT_EQ(w.Code(), 404);
  EXPECT_EQ(w.Sent().Get("Content-Encoding"), "gzip");
  EXPECT_FALSE(w.Sent().Has("Etag"));
}

// A handler that sets its own tag or coding keeps control of the answer: its tag must not be
// replaced, nor its body coded a second time. The body is plain text even where it is marked gzip,
// so the comparison shows a change to any byte.
TEST(Compress, LeavesAnswersItsProducerTaggedOrCoded) {
  const Handler tagged = [](ResponseWriter& w, Request&) {
    w.Headers().Set("Content-Type", "text/css");
    w.Headers().Set("Etag", "\"static\"");
    (void)w.Write(page());
  };
  const Handler coded = [](ResponseWriter& w, Request&) {
    w.Headers().Set("Content-Type", "text/css");
    w.Headers().Set("Content-Encoding", "gzip");
    (void)w.Write(page());
  };
  for (const Handler& h : {tagged, coded}) {
    auto w = serve(h, get({{"Accept-Encoding", "br"}}));
    EXPECT_EQ(w.body, page());
    EXPECT_NE(w.Sent().Get("Content-Encoding"), "br");
    EXPECT_NE(w.Sent().Get("Etag"), ETagOf(page()));
  }
}

TEST(Compress, SniffsTheTypeFromTheIdentityBytes) {
  // The empty type makes the handler send none. It is then found from the leading doctype, which
  // brotli bytes would not show, and the type found is what allows the coding.
  auto w = serve(answer(200, "", page()), get({{"Accept-Encoding", "br"}}));
  EXPECT_EQ(w.Sent().Get("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(w.Sent().Get("Content-Encoding"), "br");
}

TEST(Compress, MatchingIfNoneMatchAnswers304WithoutBody) {
  const Handler h = answer(200, "text/html; charset=utf-8", page());
  for (const char* accept : {"br", "gzip", ""}) {
    auto first = serve(h, get({{"Accept-Encoding", accept}}));
    const std::string tag(first.Sent().Get("Etag"));
    ASSERT_FALSE(tag.empty());
    // Three ways to match: the tag itself, its weak form behind another tag, and the star. Each
    // must give the same 304.
    for (const std::string& list : {tag, "\"other\", W/" + tag, std::string("*")}) {
      for (const char* method : {"GET", "HEAD"}) {
        Request r = get({{"Accept-Encoding", accept}, {"If-None-Match", list}});
        r.method = method;
        auto w = serve(h, r);
        EXPECT_EQ(w.Code(), 304) << accept << " " << list;
        EXPECT_EQ(w.body, "") << accept;
        EXPECT_EQ(w.Sent().Get("Etag"), tag) << accept;
        EXPECT_EQ(w.Sent().Get("Cache-Control"), "public, max-age=45") << accept;
        EXPECT_EQ(w.Sent().Get("Vary"), "Accept-Encoding") << accept;
        // With no body sent, the headers that describe one are gone, while the tag, lifetime and
        // Vary stay for the cache to refresh its copy.
        EXPECT_FALSE(w.Sent().Has("Content-Type")) << accept;
        EXPECT_FALSE(w.Sent().Has("Content-Encoding")) << accept;
      }
    }
    // Another coding is another representation: its tag differs, so the answer is whole.
    auto other =
        serve(h, get({{"Accept-Encoding", std::string(accept) == "br" ? "gzip" : "br"}, {"If-None-Match", tag}}));
    EXPECT_EQ(other.Code(), 200) << accept;
    auto post = get({{"Accept-Encoding", accept}, {"If-None-Match", tag}});
    post.method = "POST";
    // The tag matches here too, but a POST is not a read that a 304 could answer.
    EXPECT_EQ(serve(h, post).Code(), 200) << accept;
  }
}

TEST(Compress, IfMatchNotNamingThePagesTagAnswers412) {
  const Handler h = answer(200, "text/html; charset=utf-8", page());
  for (const char* accept : {"br", ""}) {
    // Fetched with the same Accept-Encoding as the requests below, because If-Match is compared
    // with the tag of the form this client would get.
    const std::string tag(serve(h, get({{"Accept-Encoding", accept}})).Sent().Get("Etag"));
    ASSERT_FALSE(tag.empty());
    const struct {
      std::string if_match;
      int status;
    } cases[] = {
        {tag, 200},         {"\"other\", " + tag, 200}, {"*", 200},
        {"\"other\"", 412}, {"W/" + tag, 412},  // a weak tag never matches strongly
        {"garbage", 412},
    };
    for (const auto& c : cases) {
      auto w = serve(h, get({{"Accept-Encoding", accept}, {"If-Match", c.if_match}}));
      EXPECT_EQ(w.Code(), c.status) << accept << " " << c.if_match;
      if (c.status == 412) {
        // A 412 is not the page, so the page's tag and lifetime must not go out with it.
        EXPECT_FALSE(w.Sent().Has("Etag"));
        EXPECT_FALSE(w.Sent().Has("Cache-Control"));
      }
    }
    // If-Match is decided before If-None-Match.
    auto both = serve(h, get({{"Accept-Encoding", accept}, {"If-Match", "\"other\""}, {"If-None-Match", tag}}));
    // The matching If-None-Match alone would give 304, so the status shows which header was
    // decided first.
    EXPECT_EQ(both.Code(), 412) << accept;
  }
}

TEST(Compress, CodesAPageOnceAndSharesTheForm) {
  // Wrapped once and used for both sends, unlike in serve, so that the second request can meet
  // what the first one left.
  const Handler h = Compress()(answer(200, "text/html; charset=utf-8", page()));
  const Handler fragment = Compress()(answer(200, "text/html; charset=utf-8", page("fragment")));
  auto send = [](const Handler& handler) {
    BufferedResponse w;
    Request r = get({{"Accept-Encoding", "br"}});
    handler(w, r);
    return std::pair{w.SharedOwner(), std::string(w.Sent().Get("Etag"))};
  };
  const auto [owner1, tag1] = send(h);
  const auto [owner2, tag2] = send(h);
  // An owner is present just when the body was handed over as a shared one, so this must hold
  // before comparing the two means anything.
  ASSERT_NE(owner1, nullptr);
  EXPECT_EQ(owner1, owner2);  // the remembered form, not a new compression
  EXPECT_EQ(tag1, tag2);
  // Same type and nearly the same page, yet other bytes: it must not be answered with the
  // remembered form.
  EXPECT_NE(send(fragment).second, tag1);
}

TEST(Compress, KeepsHeadersAsTheyWereWhenTheStatusWentOut) {
  const Handler h = [](ResponseWriter& w, Request&) {
    w.Headers().Set("Content-Type", "text/html; charset=utf-8");
    w.WriteHeader(200);
    w.Headers().Set("X-Late", "1");  // too late: no effect
    (void)w.Write(page());
  };
  auto w = serve(h, get());
  EXPECT_FALSE(w.Sent().Has("X-Late"));
  EXPECT_EQ(w.body, page());
  auto nothing = serve([](ResponseWriter&, Request&) {}, get());
  // The recorder still has its initial 0: for a handler that writes nothing, the middleware adds
  // neither a status nor a tag.
  EXPECT_EQ(nothing.status, 0);
  EXPECT_FALSE(nothing.Sent().Has("Etag"));
}

}  // namespace
}  // namespace davsite::platform::http
