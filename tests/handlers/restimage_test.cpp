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

class FixedService final : public ImageService {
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

}  // namespace
}  // namespace davsite::restimage
