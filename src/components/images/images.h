// The image service: image identifier plus requested size and quality to JPEG bytes.
//
// GetImage resolves the identifier to a content path, checks that the file's content type
// is an image type, reads the file through the content store and answers from the
// rendition cache in Valkey ("img:" + digest of the bytes and the options, kept 48 hours)
// or decodes, fits, resamples and encodes a new JPEG and stores it. Without a Valkey client
// renditions are made on every request and not stored.
//
// Thread-safety: a Service is immutable after New and serves many requests at once.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "filesystem/fs.h"
#include "imaging/fit.h"
#include "imaging/image.h"
#include "platform/context.h"
#include "platform/errors.h"
#include "valkey/client.h"

namespace davsite::images {

class DigestMemo;

// Requested size and quality, taken unvalidated from the request.
struct Options {
  std::int64_t Width = 0;    // largest width; <= 0: no limit
  std::int64_t Height = 0;   // largest height; <= 0: no limit
  std::int64_t Quality = 0;  // JPEG quality; 0: the default 80
};

// The content type of the file is not an image type.
inline const platform::error ErrNotAnImage = platform::New("not an image");

// Expiry of a stored rendition, in seconds.
inline constexpr std::int64_t kRenditionTTL = 172800;

// What GetImage returns; bytes may be set together with an error (a failed cache write).
struct ImageResult {
  std::string img;
  std::string mimeType;
  platform::error err;
};

class Service {
 public:
  Service(std::shared_ptr<filesystem::FS> fs, std::shared_ptr<valkey::Client> cache);
  ~Service();

  // Returns the rendition of the image uid for options.
  ImageResult GetImage(const platform::Context& ctx, std::string_view uid, const Options& options) const;

  struct Source {
    std::string file;
    std::string mimeType;
    platform::error err;
  };
  // Returns the source bytes and content type of the image uid.
  Source getImage(std::string_view uid) const;
  // Returns the content type of path from its metadata, with Stat's error if any.
  std::pair<std::string, platform::error> getMime(std::string_view path) const;

 private:
  std::shared_ptr<filesystem::FS> fs_;
  std::shared_ptr<valkey::Client> cache_;
  // Remembered digests of large sources (see digest.h); shared, internally locked.
  std::unique_ptr<DigestMemo> memo_;
};

// Returns a new service over the content store and the (possibly absent) Valkey client.
std::shared_ptr<const Service> New(std::shared_ptr<filesystem::FS> fs, std::shared_ptr<valkey::Client> cache);

// Returns the 22-character cache key body for the source bytes and the options.
std::string hash(std::string_view file, const Options& options);

// Returns the output size for a source of width x height (never larger than the source;
// a side that rounds to 0 becomes 1).
imaging::Rect calculateFit(int width, int height, const Options& opt);

// Decodes data and resamples it to the size calculateFit gives.
platform::Result<imaging::Image> scale(std::string_view data, const Options& options);

}  // namespace davsite::images
