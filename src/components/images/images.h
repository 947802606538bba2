// images (a component of the site): the image service, identifiers to renditions.
//
// The image service: image identifier plus requested size, quality and format to the
// rendition's bytes (JPEG, WebP or AVIF).
//
// GetImage resolves the identifier to a content path and checks that the file's content
// type is an image type. The rendition key ("img:" + digest of the bytes and the options)
// is made from the options as they take effect on that picture (canonicalOptions,
// internal/images.h), so requests that produce identical bytes share one key. What the key
// needs of the bytes (their digest state and the picture's size) is remembered for each
// version of the file, named by its metadata (sources.h): a hit reads the metadata and the
// rendition, never the source. A source not yet described is read once, however many
// requests ask for it at the same time. A rendition is then found, in this order: among
// the renditions still being sent by other answers (one body shared by all of them), in
// Valkey, or made anew: decoded, fitted, resampled and encoded, then stored: for 48 hours
// when the site links it, else briefly and only a few per source (keeping.h), so that
// arbitrary parameters cannot push the content out of Valkey. A miss reads the source and
// checks the remembered description against it. Misses count against a per-client
// allowance (miss_limit.h); a source version whose bytes cannot be decoded is decoded once
// and its error repeated, marked AlreadyReported, for later requests (undecodable.h).
//
// Lookups never wait behind the making of other renditions. Identical requests at the
// same time look up and make the rendition once (the later ones wait for the first; the
// leader logs "rendition shared" at the debug level), and so do several instances on one
// Valkey where they can (a short lock per key, peers.h). Misses pass a Gate that admits as
// many at once as there are usable cores and a memory budget of estimated decode costs;
// the rest wait in a bounded queue for a bounded time (never past the request's deadline)
// and then fail with ErrBusy.
//
// Valkey is a cache and nothing more: a failed lookup is a miss, and a failed store is
// logged and reported in ImageResult::storeErr while the image is still returned. Without
// a Valkey client renditions are made on every miss and not stored.
//
// Thread-safety: a Service serves many requests at once; its state (the shared bodies,
// the flights, the remembered sources, the gate and the counters) is internally locked or
// atomic.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "filesystem/fs.h"
#include "imaging/encode.h"
#include "platform/context.h"
#include "platform/errors.h"

namespace davsite::valkey {
class Client;
}

namespace davsite::images {

struct ImageStats;

// Requested size and quality, taken unvalidated from the request, and the format the
// endpoint chose for the client.
struct Options {
  std::int64_t Width = 0;    // largest width; <= 0: no limit
  std::int64_t Height = 0;   // largest height; <= 0: no limit
  std::int64_t Quality = 0;  // quality on the JPEG scale; 0: the default 80
  imaging::OutputFormat Format = imaging::OutputFormat::kJpeg;
};

// The formats the site may answer, in the owner's order of preference.
using Formats = std::vector<imaging::OutputFormat>;

// Returns the formats IMAGE_FORMATS lists (comma-separated names: jpeg, webp, avif, in any
// case, spaces around them ignored); JPEG alone when it is unset or empty. Fails naming the
// first unknown format.
platform::Result<Formats> ParseFormats(std::string_view setting);
// ParseFormats of the environment variable IMAGE_FORMATS.
platform::Result<Formats> FormatsFromEnv();

// The content type of the file is not an image type.
inline const platform::error ErrNotAnImage = platform::New("not an image");

// Too many renditions are being made: the miss was not admitted in time. Worth retrying.
inline const platform::error ErrBusy = platform::New("images: too many renditions in progress");

// The client has caused more misses than Limits::missesPerSecond allow: not admitted.
inline const platform::error ErrTooManyMisses = platform::New("images: too many new renditions for this client");

// Returns the whole seconds (at least 1) after which a client refused with
// ErrTooManyMisses may ask again; 0 for any other error.
int RetryAfter(const platform::error& err);

// Returns true when err repeats a failure already returned once for the same version of
// the source (bytes that cannot be decoded): the caller need not report it again.
bool AlreadyReported(const platform::error& err);

// Returns true when err says the identifier names no image file: it does not decode to a
// content path, or the file it names does not exist.
bool NamesNothing(const platform::error& err);

// Expiry of a stored rendition, in seconds.
inline constexpr std::int64_t kRenditionTTL = 172800;

// What GetImage returns. On success img holds the rendition's bytes, in the format that
// mimeType names, immutable and shared with other answers of the same rendition (send it
// without copying), and err is null. On failure img is null and err says why. storeErr is set, together with img, when
// a new rendition could not be stored in Valkey; it does not make the answer a failure.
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
  // Expiry of the lock an instance holds while it makes a rendition, and the longest wait
  // of another instance for it (earlier at the request's deadline), after which the waiter
  // makes the rendition itself.
  std::chrono::milliseconds peerLockTTL{5000};
  std::chrono::milliseconds peerWait{5000};
  // Misses one client may cause per second on average, and at once (see miss_limit.h); a
  // request names its client with WithMissClient. 0: no limit.
  double missesPerSecond = 0;
  double missBurst = 0;
};

// The service's counters since it was built.
struct Counters {
  std::int64_t made = 0;          // renditions made (decoded, resampled, encoded) here
  std::int64_t shared = 0;        // answers that took the rendition another request made or fetched
  std::int64_t peerWaits = 0;     // misses that found another instance making the rendition
  std::int64_t peerFound = 0;     // of those, the ones that then found it stored
  std::int64_t peerTimeouts = 0;  // of those, the ones that made it themselves after the wait
  std::int64_t sourceReads = 0;   // source files read
  std::int64_t sourcesKnown = 0;  // requests whose source description was remembered or shared
};

class Service {
 public:
  Service(std::shared_ptr<filesystem::FS> fs, std::shared_ptr<valkey::Client> cache, Limits limits = {});
  ~Service();

  // Returns the rendition of the image uid for options. Waits at most until the deadline
  // of ctx (and of the calling thread's DeadlineScope).
  ImageResult GetImage(const platform::Context& ctx, std::string_view uid, const Options& options) const;

  // Returns the current counter values.
  Counters Counts() const;
  // The counters themselves, for a reporter that reads them while requests run.
  const ImageStats& Stats() const;

 private:
  // The service's parts and the steps of a request (internal/service.h).
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Returns a new service over the content store and the (possibly absent) Valkey client.
std::shared_ptr<const Service> New(std::shared_ptr<filesystem::FS> fs, std::shared_ptr<valkey::Client> cache);
// As New, with the given bounds on making renditions.
std::shared_ptr<const Service> New(std::shared_ptr<filesystem::FS> fs, std::shared_ptr<valkey::Client> cache,
                                   Limits limits);

}  // namespace davsite::images
