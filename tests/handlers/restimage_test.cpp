// The image endpoint: its answer for each outcome of the image service (the image, sent as
// a shared body; busy; failed), over a service whose outcome the test fixes.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "components/images/helpers.h"
#include "components/images/images.h"
#include "filesystem/errors.h"
#include "handlers/restimage/restimage.h"
#include "http/mux.h"
#include "support/log_capture.h"
#include "support/response_recorder.h"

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

}  // namespace
}  // namespace davsite::restimage
