// The image endpoint: its answer for each outcome of the image service (the image, sent as
// a shared body; busy; failed), over a service whose outcome the test fixes.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "components/images/helpers.h"
#include "components/images/images.h"
#include "filesystem/errors.h"
#include "handlers/restimage/restimage.h"
#include "platform/http/mux.h"
#include "platform/http/recorder.h"
#include "support/log_capture.h"

namespace davsite::restimage {
namespace {

using testsupport::LogCapture;

const std::string kUid = *images::UIDFromPath("/a.jpg");
const platform::Context kCtx = platform::Context::Background();

class FixedService final : public imageService {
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
class FormatEcho final : public imageService {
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
  platform::error Write(std::string_view d) override { return rec.Write(d); }
  platform::error WriteShared(platform::http::SharedBody b) override {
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
    bool logged;
  } cases[] = {
      {"image", {body, "image/jpeg", nullptr, nullptr}, 200, "", "jpeg bytes", false},
      {"image not stored", {body, "image/jpeg", nullptr, platform::New("valkey down")}, 200, "", "jpeg bytes", false},
      {"busy", {nullptr, "image/jpeg", images::ErrBusy, nullptr}, 503, "5", "", false},
      {"failure", {nullptr, "", platform::New("broken"), nullptr}, 500, "", "", true},
      {"no such file",
       {nullptr, "", filesystem::NewSourceError("PROPFIND", "/a.jpg", filesystem::NewHttpStatusError(404)), nullptr},
       404,
       "",
       "",
       true},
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
    EXPECT_EQ(logs.Containing("error wile serving image").size(), c.logged ? 1u : 0u) << c.name;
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
