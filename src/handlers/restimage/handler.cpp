#include "handlers/restimage/restimage.h"

#include "handlers/restutil/error.h"
#include "handlers/restutil/params.h"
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

std::shared_ptr<const Handler> New(platform::http::ServeMux& mux, std::shared_ptr<const ImageService> srv) {
  auto h = std::make_shared<const Handler>(std::move(srv));
  mux.Handle("GET /images/{uid}",
             [h](platform::http::ResponseWriter& w, platform::http::Request& r) { h->ServeHTTP(w, r); });
  return h;
}

void Handler::ServeHTTP(platform::http::ResponseWriter& w, platform::http::Request& r) const {
  const std::string uid(r.PathValue("uid"));
  images::Options options;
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
  images::ImageResult res = img_->GetImage(r.ctx, uid, options);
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
    // answered 404 and written at debug, so random paths do not fill the log with errors.
    const bool names_nothing = images::NamesNothing(res.err);
    platform::log::Write(names_nothing ? platform::log::Level::Debug : platform::log::Level::Error,
                         "error wile serving image", {{"err", res.err}, {"uid", uid}});
    w.WriteHeader(names_nothing ? 404 : 500);
    return;
  }
  w.Headers().Add("Content-Type", res.mimeType);
  // The body may be shared with other answers of the same rendition: it is sent by
  // reference, never copied per connection.
  (void)w.WriteShared({*res.img, res.img});
}

}  // namespace davsite::restimage
