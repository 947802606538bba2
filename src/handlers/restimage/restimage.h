// restimage: the REST handler of the images, "GET /images/{uid}".
//
// The image endpoint "GET /images/{uid}": reads "h", "w" and "q" from the query, chooses
// the format from "Accept" among the configured ones (negotiate.h; "Vary" then names
// "Accept" on every answer), asks the image service for the rendition and sends it with its
// content type, the body shared
// with other answers of the same rendition rather than copied. A malformed parameter is a
// JSON 400; a service too busy to make the rendition (images::ErrBusy) a bare 503 with
// "Retry-After: 5"; a client past its allowance of new renditions (images::ErrTooManyMisses,
// the client named by ClientOf, client.h) a bare 429 with the seconds to wait in
// "Retry-After"; an identifier that names nothing (images::NamesNothing) a bare 404 and
// every other service failure a bare 500, each with one log record (at the debug level
// for a failure the service already returned for the same source version). A rendition
// that could not be stored in Valkey is still sent.
//
// Thread-safety: a Handler is immutable after New and serves many requests at once.
#pragma once

#include <memory>

#include "components/images/images.h"
#include "http/mux.h"

namespace davsite::restimage {

// What the endpoint needs of the image service.
class ImageService {
 public:
  virtual ~ImageService() = default;
  virtual images::ImageResult GetImage(const platform::Context& ctx, std::string_view uid,
                                       const images::Options& options) const = 0;
};

class Handler {
 public:
  explicit Handler(std::shared_ptr<const ImageService> img, images::Formats formats = {imaging::OutputFormat::kJpeg})
      : img_(std::move(img)), formats_(std::move(formats)) {}
  // Answers one image request.
  void ServeHTTP(platform::http::ResponseWriter& w, platform::http::Request& r) const;

 private:
  std::shared_ptr<const ImageService> img_;
  images::Formats formats_;  // the formats the site may answer, preferred first
};

// Returns the image service as an ImageService.
std::shared_ptr<const ImageService> FromImageService(std::shared_ptr<const images::Service> srv);

// Creates the handler answering in formats and registers it on mux under
// "GET /images/{uid}".
std::shared_ptr<const Handler> New(platform::http::ServeMux& mux, std::shared_ptr<const ImageService> srv,
                                   images::Formats formats = {imaging::OutputFormat::kJpeg});

}  // namespace davsite::restimage
