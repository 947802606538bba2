#include "handlers/restimage/restimage.h"

#include "components/images/miss_limit.h"
#include "handlers/restutil/error.h"
#include "handlers/restutil/params.h"
#include "http/conditional.h"
#include "internal/client.h"
#include "internal/negotiate.h"
#include "platform/log.h"

namespace davsite::restimage {
namespace {

class ImageServiceOf final : public ImageService {
 public:
  explicit ImageServiceOf(std::shared_ptr<const images::Service> s) : s_(std::move(s)) {}
  images::ImageResult GetImage(const platform::Context& ctx, std::string_view uid,
                               const images::Options& options) const override {
    return s_->GetImage(ctx, uid, options);
  }

 private:
  std::shared_ptr<const images::Service> s_;
};

}  // namespace

std::shared_ptr<const ImageService> FromImageService(std::shared_ptr<const images::Service> srv) {
  return std::make_shared<const ImageServiceOf>(std::move(srv));
}

std::shared_ptr<const Handler> New(platform::http::ServeMux& mux, std::shared_ptr<const ImageService> srv,
                                   images::Formats formats) {
  auto h = std::make_shared<const Handler>(std::move(srv), std::move(formats));
  mux.Handle("GET /images/{uid}",
             [h](platform::http::ResponseWriter& w, platform::http::Request& r) { h->ServeHTTP(w, r); });
  return h;
}

void Handler::ServeHTTP(platform::http::ResponseWriter& w, platform::http::Request& r) const {
  const std::string uid(r.PathValue("uid"));
  // Every answer names Accept once it can matter, errors included: a cache must not hand
  // one client's format to another.
  if (VariesByAccept(formats_)) platform::http::AddVary(w.Headers(), "Accept");
  images::Options options;
  options.Format = ChooseFormat(r.header.Get("Accept"), formats_);
  const platform::url::Values query = platform::url::ParseQuery(r.raw_query);
  for (auto [key, field] :
       {std::pair{"h", &options.Height}, std::pair{"w", &options.Width}, std::pair{"q", &options.Quality}}) {
    const auto param = restutil::IntParam(query, key);
    if (!param) {
      restutil::SendErr(w, param.error());
      return;
    }
    *field = *param;
  }
  images::ImageResult res = img_->GetImage(images::WithMissClient(r.ctx, ClientOf(r)), uid, options);
  if (const int wait = images::RetryAfter(res.err); wait > 0) {
    // One client's own excess: answered without a record, like overload.
    w.Headers().Set("Retry-After", std::to_string(wait));
    w.WriteHeader(429);
    return;
  }
  if (platform::Is(res.err, images::ErrBusy)) {
    // Overload, not a fault: the client may come back, and a record per refusal would
    // flood the log just when it matters.
    platform::log::Debug("image service busy", {{"uid", uid}});
    w.Headers().Set("Retry-After", "5");
    w.WriteHeader(503);
    return;
  }
  if (res.err) {
    // An identifier that names nothing is the client's mistake, not the server's: it is
    // answered 404 and written at debug, so random paths do not fill the log with errors. A
    // source that cannot be decoded is reported once per version; its repeats are news to
    // nobody.
    const bool names_nothing = images::NamesNothing(res.err);
    const bool quiet = names_nothing || images::AlreadyReported(res.err);
    platform::log::Write(quiet ? platform::log::Level::Debug : platform::log::Level::Error, "error wile serving image",
                         {{"err", res.err}, {"uid", uid}});
    w.WriteHeader(names_nothing ? 404 : 500);
    return;
  }
  w.Headers().Add("Content-Type", res.mimeType);
  // The body may be shared with other answers of the same rendition: it is sent by
  // reference, never copied per connection.
  (void)w.WriteShared({*res.img, res.img});
}

}  // namespace davsite::restimage
