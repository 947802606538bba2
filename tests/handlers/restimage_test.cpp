// The image endpoint: its answer for each outcome of the image service (the image, sent as
// a shared body; busy; failed), over a service whose outcome the test fixes.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "components/images/helpers.h"
#include "components/images/images.h"
#include "components/images/miss_limit.h"
#include "filesystem/errors.h"
#include "handlers/restimage/restimage.h"
#include "http/mux.h"
#include "internal/client.h"
#include "internal/undecodable.h"
#include "support/log_capture.h"
#include "support/response_recorder.h"

namespace davsite::restimage {
namespace {

using testsupport::LogCapture;

const std::string kUid = *images::UIDFromPath("/a.jpg");
const platform::Context kCtx = platform::Context::Background();

class FixedService final : public ImageService {
 public:
  explicit FixedService(images::ImageResult r) : r_(std::move(r)) {}
  images::ImageResult GetImage(const platform::Context&, std::string_view, const images::Options&) const override {
    return r_;
  }

 private:
  images::ImageResult r_;
};

// Answers every request with the content type of the format it was asked for, and keeps
// the options it was called with.
class FormatEcho final : public ImageService {
 public:
  images::ImageResult GetImage(const platform::Context&, std::string_view,
                               const images::Options& options) const override {
    asked = options;
    return {std::make_shared<const std::string>("bytes"), std::string(imaging::ContentTypeOf(options.Format)), nullptr,
            nullptr};
  }
  mutable images::Options asked;
};

// Records whether the body came as a shared one, and which.
class SharingRecorder final : public platform::http::ResponseWriter {
 public:
  platform::http::Header& Headers() override { return rec.Headers(); }
  void WriteHeader(int s) override { rec.WriteHeader(s); }
  platform::Status Write(std::string_view d) override { return rec.Write(d); }
  platform::Status WriteShared(platform::http::SharedBody b) override {
    owner = b.owner;
    return rec.Write(b.bytes);
  }
  platform::http::ResponseRecorder rec;
  std::shared_ptr<const void> owner;
};

TEST(ImageEndpoint, AnswersByTheServiceOutcome) {
  const auto body = std::make_shared<const std::string>("jpeg bytes");
  const struct {
    const char* name;
    images::ImageResult result;
    int status;
    const char* retryAfter;
    const char* body;
    const char* logged;  // the level of the record "error wile serving image", "" for none
  } cases[] = {
      {"image", {body, "image/jpeg", nullptr, nullptr}, 200, "", "jpeg bytes", ""},
      {"image not stored", {body, "image/jpeg", nullptr, platform::New("valkey down")}, 200, "", "jpeg bytes", ""},
      {"busy", {nullptr, "image/jpeg", images::ErrBusy, nullptr}, 503, "5", "", ""},
      {"failure", {nullptr, "", platform::New("broken"), nullptr}, 500, "", "", "ERROR"},
      // The client's mistake: written for whoever debugs, not as an error.
      {"no such file",
       {nullptr, "", filesystem::NewSourceError("PROPFIND", "/a.jpg", filesystem::NewHttpStatusError(404)), nullptr},
       404,
       "",
       "",
       "DEBUG"},
      {"too many misses", {nullptr, "", images::TooManyMisses(3), nullptr}, 429, "3", "", ""},
      {"undecodable, reported before",
       {nullptr, "", images::Reported(images::UndecodableError("jpeg: bad data")), nullptr},
       500,
       "",
       "",
       "DEBUG"},
  };
  for (const auto& c : cases) {
    LogCapture logs;
    platform::http::ServeMux mux;
    New(mux, std::make_shared<FixedService>(c.result));
    platform::http::Request r;
    r.method = "GET";
    r.path = r.raw_path = "/images/" + kUid;
    r.target = r.path;
    r.ctx = kCtx;
    SharingRecorder w;
    mux.ServeHTTP(w, r);
    EXPECT_EQ(w.rec.Code(), c.status) << c.name;
    EXPECT_EQ(w.rec.Sent().Get("Retry-After"), c.retryAfter) << c.name;
    EXPECT_EQ(w.rec.body, c.body) << c.name;
    if (c.status == 200) {
      EXPECT_EQ(w.owner, body) << c.name << ": the body is sent shared";
    }
    const auto records = logs.Containing("error wile serving image");
    ASSERT_EQ(records.size(), *c.logged != '\0' ? 1u : 0u) << c.name;
    if (!records.empty()) {
      EXPECT_EQ(records[0].rfind(std::string(c.logged) + " ", 0), 0u) << records[0];
    }
  }
}

// The client is the one the site's middleware named (a trusted proxy's word), else the
// peer; an IPv6 client counts by its /64.
TEST(ImageEndpoint, CountsMissesByClientAddress) {
  const struct {
    const char* peer;
    const char* named;
    const char* client;
  } cases[] = {
      {"192.0.2.7", "", "192.0.2.7"},
      {"127.0.0.1", "198.51.100.1", "198.51.100.1"},
      {"::1", "2001:db8:1:2:3:4:5:6", "2001:db8:1:2::/64"},
      {"2001:db8:1:2:aaaa::1", "", "2001:db8:1:2::/64"},
      {"::ffff:192.0.2.7", "", "192.0.2.7"},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    platform::http::Request r;
    r.remote_addr = c.peer;
    r.client_addr = c.named;
    EXPECT_EQ(ClientOf(r), c.client) << c.peer;
  }
}

// The format follows the client's Accept among the configured formats, in the site's
// order; only a type named itself counts, and "Vary" names Accept whenever the answer can
// depend on it.
TEST(ImageEndpoint, ChoosesTheFormatByAccept) {
  using F = imaging::OutputFormat;
  const images::Formats all{F::kAvif, F::kWebp, F::kJpeg};
  const char* chrome = "image/avif,image/webp,image/apng,image/svg+xml,image/*,*/*;q=0.8";
  const char* safari = "image/webp,image/avif,image/jxl,image/heic,video/*;q=0.8,image/png,image/*;q=0.8,*/*;q=0.5";
  const struct {
    const char* name;
    images::Formats formats;
    const char* accept;  // nullptr: no Accept header
    F format;
    bool vary;
  } cases[] = {
      {"default: JPEG whatever is accepted", {F::kJpeg}, chrome, F::kJpeg, false},
      {"a browser naming both", all, chrome, F::kAvif, true},
      {"the site's order, not the client's", all, safari, F::kAvif, true},
      {"webp only", all, "image/webp,*/*", F::kWebp, true},
      {"wildcards name neither", all, "image/*,*/*;q=0.8", F::kJpeg, true},
      {"no Accept", all, nullptr, F::kJpeg, true},
      {"refused with q=0", all, "image/avif;q=0, image/webp", F::kWebp, true},
      {"q=0.0 refuses too", all, "image/avif; q=0.0", F::kJpeg, true},
      {"a weight above 0 accepts", all, " image/avif ; q=0.5", F::kAvif, true},
      {"case does not matter", all, "IMAGE/AVIF", F::kAvif, true},
      {"a longer type is another type", all, "image/avifx,image/webpx", F::kJpeg, true},
      {"a format not configured", {F::kWebp, F::kJpeg}, "image/avif", F::kJpeg, true},
      {"without JPEG listed, JPEG is still the fallback", {F::kWebp}, "*/*", F::kJpeg, true},
      {"JPEG first: nothing else is ever chosen", {F::kJpeg, F::kAvif}, chrome, F::kJpeg, false},
  };
  for (const auto& c : cases) {
    auto service = std::make_shared<FormatEcho>();
    platform::http::ServeMux mux;
    New(mux, service, c.formats);
    platform::http::Request r;
    r.method = "GET";
    r.path = r.raw_path = "/images/" + kUid;
    r.target = r.path + "?w=300";
    r.raw_query = "w=300";
    r.ctx = kCtx;
    if (c.accept != nullptr) r.header.Set("Accept", c.accept);
    SharingRecorder w;
    mux.ServeHTTP(w, r);
    EXPECT_EQ(w.rec.Code(), 200) << c.name;
    EXPECT_EQ(service->asked.Format, c.format) << c.name;
    EXPECT_EQ(service->asked.Width, 300) << c.name;
    EXPECT_EQ(w.rec.Headers().Get("Content-Type"), imaging::ContentTypeOf(c.format)) << c.name;
    EXPECT_EQ(w.rec.Headers().Get("Vary"), c.vary ? "Accept" : "") << c.name;
  }
  // A parameter error varies too: a cache keeps it per Accept like every other answer.
  platform::http::ServeMux mux;
  New(mux, std::make_shared<FormatEcho>(), all);
  platform::http::Request r;
  r.method = "GET";
  r.path = r.raw_path = "/images/" + kUid;
  r.raw_query = "w=abc";
  r.ctx = kCtx;
  SharingRecorder w;
  mux.ServeHTTP(w, r);
  EXPECT_EQ(w.rec.Code(), 400);
  EXPECT_EQ(w.rec.Headers().Get("Vary"), "Accept");
}

}  // namespace
}  // namespace davsite::restimage
