// The image service: image identifier plus requested size and quality to JPEG bytes.
//
// GetImage resolves the identifier to a content path, checks that the file's content type
// is an image type, reads the file through the content store and reads the picture's
// header. The rendition key ("img:" + digest of the bytes and the options) is made from
// the options as they take effect on that picture (canonicalOptions, images_internal.h),
// so requests that produce identical bytes share one key. A rendition is then found, in
// this order: among the renditions still being sent by other answers (one body shared by
// all of them), in Valkey (kept 48 hours), or made anew: decoded, fitted, resampled and
// encoded, then stored.
//
// Lookups never wait behind the making of other renditions. Identical requests at the
// same time look up and make the rendition once (the later ones wait for the first), and
// misses pass a Gate that admits as many at once as there are usable cores
// and a memory budget of estimated decode costs; the rest wait in a bounded queue for a
// bounded time (never past the request's deadline) and then fail with ErrBusy.
//
// Valkey is a cache and nothing more: a failed lookup is a miss, and a failed store is
// logged and reported in ImageResult::storeErr while the image is still returned. Without
// a Valkey client renditions are made on every miss and not stored.
//
// Thread-safety: a Service serves many requests at once; its state (the shared bodies,
// the flights and the gate) is internally locked.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "components/images/stats.h"
#include "platform/context.h"
#include "platform/errors.h"

namespace davsite::filesystem {
class FS;
}
namespace davsite::imaging {
struct Header;
}
namespace davsite::valkey {
class Client;
}
namespace davsite::platform::log {
class FailureRun;
}

namespace davsite::images {

class DigestMemo;
class Gate;
class Renditions;

// Requested size and quality, taken unvalidated from the request.
struct Options {
  std::int64_t Width = 0;    // largest width; <= 0: no limit
  std::int64_t Height = 0;   // largest height; <= 0: no limit
  std::int64_t Quality = 0;  // JPEG quality; 0: the default 80
};

// The content type of the file is not an image type.
inline const platform::error ErrNotAnImage = platform::New("not an image");

// Too many renditions are being made: the miss was not admitted in time. Worth retrying.
inline const platform::error ErrBusy = platform::New("images: too many renditions in progress");

// Returns true when err says the identifier names no image file: it does not decode to a
// content path, or the file it names does not exist.
bool NamesNothing(const platform::error& err);

// Expiry of a stored rendition, in seconds.
inline constexpr std::int64_t kRenditionTTL = 172800;

// What GetImage returns. On success img holds the JPEG bytes, immutable and shared with
// other answers of the same rendition (send it without copying), and err is null. On
// failure img is null and err says why. storeErr is set, together with img, when a new
// rendition could not be stored in Valkey; it does not make the answer a failure.
struct ImageResult {
  std::shared_ptr<const std::string> img;
  std::string mimeType;
  platform::error err;
  platform::error storeErr;
};

// Bounds on making renditions.
struct Limits {
  // Renditions made at once; 0: one per core the process may run on.
  int workers = 0;
  // Bytes of estimated decode and encode memory in flight at once. A single rendition
  // whose estimate exceeds it is made when no other is in flight.
  std::int64_t memoryBudget = std::int64_t{512} << 20;
  // Misses waiting for admission at most; more are refused with ErrBusy at once.
  std::size_t maxWaiting = 64;
  // Longest wait of a miss for admission, and of an identical miss for the first one's
  // result beyond it; both end earlier at the request's deadline.
  std::chrono::milliseconds maxWait{5000};
  std::chrono::milliseconds maxFollow{30000};
};

class Service {
 public:
  Service(std::shared_ptr<filesystem::FS> fs, std::shared_ptr<valkey::Client> cache, Limits limits = {});
  ~Service();

  // Returns the rendition of the image uid for options. Waits at most until the deadline
  // of ctx (and of the calling thread's DeadlineScope).
  ImageResult GetImage(const platform::Context& ctx, std::string_view uid, const Options& options) const;

  // The service's rendition counters.
  const ImageStats& Stats() const { return stats_; }

 private:
  // The source bytes and content type of an image. The content type found is kept beside
  // an error, since a failed answer still reports it.
  struct Source {
    std::string file;
    std::string mimeType;
    platform::error err;
  };
  // Returns the source bytes and content type of the image uid.
  Source getImage(std::string_view uid) const;
  // Returns the content type of path from its metadata (empty without one), and Stat's
  // error if any: both, as a failed Stat may still describe the entry.
  std::pair<std::string, platform::error> getMime(std::string_view path) const;
  // Returns the JPEG of src for the canonical options, made once admitted by the gate.
  platform::Result<std::string> render(std::string_view src, const imaging::Header& header,
                                       const Options& effective) const;

  std::shared_ptr<filesystem::FS> fs_;
  std::shared_ptr<valkey::Client> cache_;
  Limits limits_;
  // Remembered digests of large sources (see digest.h); shared, internally locked.
  std::unique_ptr<DigestMemo> memo_;
  // Admission of misses (see gate.h).
  std::unique_ptr<Gate> gate_;
  // Live bodies and flights by key (see renditions.h).
  std::unique_ptr<Renditions> renditions_;
  // Failed stores of renditions: only the first failure of a run is logged as an error.
  std::unique_ptr<platform::log::FailureRun> storeFailures_;
  mutable ImageStats stats_;
};

// Returns a new service over the content store and the (possibly absent) Valkey client.
std::shared_ptr<const Service> New(std::shared_ptr<filesystem::FS> fs, std::shared_ptr<valkey::Client> cache);
// As New, with the given bounds on making renditions.
std::shared_ptr<const Service> New(std::shared_ptr<filesystem::FS> fs, std::shared_ptr<valkey::Client> cache,
                                   Limits limits);

}  // namespace davsite::images
