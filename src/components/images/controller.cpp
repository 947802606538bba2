#include <optional>
#include <span>
#include <utility>

#include "components/images/helpers.h"
#include "components/images/stats.h"
#include "filesystem/errors.h"
#include "filesystem/fs.h"
#include "imaging/encode_jpeg.h"
#include "imaging/probe.h"
#include "internal/digest.h"
#include "internal/gate.h"
#include "internal/images.h"
#include "internal/peers.h"
#include "internal/renditions.h"
#include "internal/sources.h"
#include "platform/cores.h"
#include "platform/deadline.h"
#include "platform/log.h"
#include "valkey/client.h"

namespace davsite::images {
namespace {

bool hasDotDotSegment(std::string_view path) {
  while (true) {
    const auto slash = path.find('/');
    if (path.substr(0, slash) == "..") return true;
    if (slash == std::string_view::npos) return false;
    path.remove_prefix(slash + 1);
  }
}

}  // namespace

Service::Service(std::shared_ptr<filesystem::FS> fs, std::shared_ptr<valkey::Client> cache, Limits limits)
    : fs_(std::move(fs)),
      cache_(std::move(cache)),
      limits_(limits),
      memo_(std::make_unique<DigestMemo>()),
      sources_(std::make_unique<Sources>()),
      sourceFlights_(std::make_unique<Renditions>()),
      stats_(std::make_unique<ImageStats>()),
      peers_(std::make_unique<PeerLock>(cache_, PeerLock::Limits{limits.peerLockTTL, limits.peerWait}, stats_.get())),
      gate_(std::make_unique<Gate>(Gate::Limits{limits.workers > 0 ? limits.workers : platform::UsableCores(),
                                                limits.memoryBudget, limits.maxWaiting, limits.maxWait})),
      renditions_(std::make_unique<Renditions>()),
      storeFailures_(std::make_unique<platform::log::FailureRun>("could not store rendition", "")) {}

Service::~Service() = default;

Counters Service::Counts() const { return stats_->Snapshot(); }

std::shared_ptr<const Service> New(std::shared_ptr<filesystem::FS> fs, std::shared_ptr<valkey::Client> cache) {
  return New(std::move(fs), std::move(cache), Limits{});
}

std::shared_ptr<const Service> New(std::shared_ptr<filesystem::FS> fs, std::shared_ptr<valkey::Client> cache,
                                   Limits limits) {
  return std::make_shared<const Service>(std::move(fs), std::move(cache), limits);
}

std::string hash(std::string_view file, const Options& options) { return digestText(file, options, nullptr); }

Service::Source Service::getMime(std::string_view path) const {
  filesystem::StatResult st = fs_->Stat(path);
  Source src{std::string(path), std::move(st.info), "", nullptr};
  if (st.err) src.err = platform::Wrap("image file info could not be fetched: {w}", st.err);
  if (auto info = filesystem::AsFileInfo(src.info)) src.mimeType = info->ContentType();
  return src;
}

namespace {

// An identifier that does not give a usable content path.
class BadIdentifier final : public platform::ErrorValue {
 public:
  explicit BadIdentifier(const platform::error& cause)
      : platform::ErrorValue(platform::Text(platform::Wrap("could not get path: {w}", cause)), cause) {}
};

platform::error badIdentifierError(const platform::error& cause) { return std::make_shared<BadIdentifier>(cause); }

// Ends a flight the caller leads however its work ends, so that no follower waits for a
// lost leader.
class FlightEnd {
 public:
  FlightEnd(Renditions& renditions, std::shared_ptr<Renditions::Flight> flight)
      : renditions_(&renditions), flight_(std::move(flight)) {}
  FlightEnd(FlightEnd&& other) noexcept
      : renditions_(std::exchange(other.renditions_, nullptr)), flight_(std::move(other.flight_)) {}
  FlightEnd& operator=(FlightEnd&&) = delete;
  ~FlightEnd() { Land({nullptr, platform::New("images: the work was not done")}); }
  // Lands the flight with outcome, unless it has landed.
  void Land(Renditions::Outcome outcome) {
    if (renditions_ == nullptr) return;
    std::exchange(renditions_, nullptr)->Land(flight_, std::move(outcome));
  }

 private:
  Renditions* renditions_;
  std::shared_ptr<Renditions::Flight> flight_;
};

// Returns the description of a source's bytes, or the decoder's error.
platform::Result<SourceDigest> describeBytes(std::string_view file, DigestMemo* memo) {
  auto header = imaging::Probe(std::span(reinterpret_cast<const uint8_t*>(file.data()), file.size()));
  if (!header) return std::unexpected(platform::New(header.error()));
  return SourceDigest{stateAfter(file, memo), *header};
}

}  // namespace

struct Service::Described {
  SourceDigest digest;
  std::string file;  // the bytes, when they were read for this request
  platform::error err;
  // The flight of describing the source that this request led, with its outcome, and the
  // version to remember the description under: both wait until the request has joined the
  // rendition's flight, so that identical requests follow it there rather than lead a
  // rendition whose source they would have to read again.
  std::optional<FlightEnd> describing;
  Body description;
  std::optional<SourceID> rememberAs;

  static Described Failed(platform::error why) {
    Described d;
    d.err = std::move(why);
    return d;
  }
  static Described Known(const SourceDigest& digest) {
    Described d;
    d.digest = digest;
    return d;
  }
};

bool NamesNothing(const platform::error& err) {
  return platform::As<BadIdentifier>(err) != nullptr || filesystem::IsNotExist(err);
}

Service::Source Service::getImage(std::string_view uid) const {
  auto path = PathFromUID(uid);
  if (!path) return {"", nullptr, "", badIdentifierError(path.error())};
  if (hasDotDotSegment(*path)) {
    return {"", nullptr, "", badIdentifierError(platform::New("path holds a \"..\" segment"))};
  }
  Source src = getMime(*path);
  if (!src.err && !src.mimeType.starts_with("image")) src.err = ErrNotAnImage;
  return src;
}

std::uint64_t Service::valkeyEpoch() const {
  if (!cache_) return 0;
  // The invalidation connection's generation changes whenever it comes back; the count of
  // reconnects covers a client without tracking.
  return (cache_->TrackingGeneration() << 32) ^ cache_->Stats().reconnects.Value();
}

Service::Described Service::describeFresh(std::string_view path) const {
  stats_->sourceReads.Add();
  auto file = fs_->Read(path);
  if (!file) return Described::Failed(platform::New("image file could not be fetched"));
  auto described = describeBytes(*file, memo_.get());
  if (!described) return Described::Failed(described.error());
  Described d = Described::Known(*described);
  d.file = std::move(*file);
  return d;
}

void Service::publish(const platform::Context& ctx, Described& d) const {
  // Remembered here only once Valkey holds it too: while Valkey is away every request
  // reads its source again, so that the source and its description are stored once Valkey
  // is back, and another instance finds them there; a description known only to this
  // process would leave the other instances with neither. Remembered before the flight
  // ends, so that a request arriving after it finds it.
  const std::uint64_t epoch = valkeyEpoch();  // before the store: a restart after it changes the epoch
  bool stored = d.rememberAs && !cache_;
  if (d.rememberAs && cache_) {
    if (auto err = cache_->Set(ctx, d.rememberAs->Key(), *d.description, kRenditionTTL)) {
      platform::log::Debug("source description not stored", {{"key", d.rememberAs->Key()}, {"err", err}});
    } else {
      stored = true;
    }
  }
  if (stored) sources_->Remember(*d.rememberAs, d.digest, epoch);
  if (d.describing) d.describing->Land({d.description, nullptr});
}

Service::Described Service::describe(const platform::Context& ctx, const Source& src,
                                     const std::optional<SourceID>& id) const {
  if (!id) return describeFresh(src.path);
  const std::uint64_t epoch = valkeyEpoch();
  if (auto known = sources_->Find(*id, epoch)) {
    stats_->sourcesKnown.Add();
    return Described::Known(*known);
  }
  // One request per version describes it; the others meanwhile wait for its outcome, in
  // the stored form, rather than reading a copy of the source each.
  const std::string key = id->Key();
  Renditions::Joined joined = sourceFlights_->Join(key);
  if (!joined.leader) {
    auto outcome = Renditions::Await(joined.flight, platform::TimeLeft(limits_.maxWait + limits_.maxFollow));
    if (!outcome) return Described::Failed(ErrBusy);
    if (outcome->err) return Described::Failed(std::move(outcome->err));
    if (auto shared = DecodeSourceDigest(*outcome->body)) {
      stats_->sourcesKnown.Add();
      return Described::Known(*shared);
    }
    return describeFresh(src.path);
  }
  FlightEnd end(*sourceFlights_, joined.flight);
  if (cache_) {
    auto stored = cache_->Get(ctx, key);
    if (stored && stored->has_value()) {
      if (auto known = DecodeSourceDigest(**stored)) {
        sources_->Remember(*id, *known, epoch);
        stats_->sourcesKnown.Add();
        end.Land({std::make_shared<const std::string>(std::move(**stored)), nullptr});
        return Described::Known(*known);
      }
    }
  }
  Described d = describeFresh(src.path);
  if (d.err) {
    end.Land({nullptr, d.err});
    return d;
  }
  d.description = std::make_shared<const std::string>(EncodeSourceDigest(d.digest));
  d.describing.emplace(std::move(end));
  // Metadata and content come from separate cache entries; a size that differs says that
  // one of them is older than the other, and then the pair names nothing.
  if (std::cmp_equal(d.file.size(), id->size)) d.rememberAs = id;
  return d;
}

ImageResult Service::GetImage(const platform::Context& ctx, std::string_view uid, const Options& options) const {
  platform::DeadlineScope deadline(ctx);
  Source src = getImage(uid);
  if (src.err) return {nullptr, std::move(src.mimeType), std::move(src.err), nullptr};
  // The description's header gives the size the options are canonicalised against; data
  // the header probe refuses the decoder refuses with the same error, so nothing is looked
  // up for it.
  const auto id = IdentifySource(src.path, src.info.get());
  Described described = describe(ctx, src, id);
  if (described.err) return {nullptr, std::move(src.mimeType), std::move(described.err), nullptr};
  const imaging::Header& header = described.digest.header;
  Options effective = canonicalOptions(header.width, header.height, options);
  std::string key = "img:" + digestTextAfter(described.digest.state, effective);

  // One request per key looks the rendition up and, on a miss, makes it; identical
  // requests meanwhile wait for its outcome, so a burst for one large rendition costs one
  // GET and one body rather than a copy each.
  Renditions::Joined joined = renditions_->Join(key);
  publish(ctx, described);
  if (joined.body) return {std::move(joined.body), "image/jpeg", nullptr, nullptr};
  if (!joined.leader) {
    std::string().swap(described.file);  // a follower never decodes
    auto outcome = Renditions::Await(joined.flight, platform::TimeLeft(limits_.maxWait + limits_.maxFollow));
    if (!outcome) return {nullptr, std::move(src.mimeType), ErrBusy, nullptr};
    if (outcome->err) return {nullptr, std::move(src.mimeType), std::move(outcome->err), nullptr};
    stats_->shared.Add();
    return {std::move(outcome->body), "image/jpeg", nullptr, nullptr};
  }

  FlightEnd end(*renditions_, joined.flight);
  // Lands the flight with body (kept under key first) and says how many shared it.
  auto land = [&](std::string bytes) {
    Body body = renditions_->Keep(key, std::move(bytes));
    end.Land({body, nullptr});
    if (const std::size_t followers = renditions_->Followers(joined.flight); followers > 0) {
      platform::log::Debug("rendition shared", {{"key", key}, {"requests", followers + 1}});
    }
    return body;
  };
  if (cache_) {
    auto hit = cache_->Get(ctx, key);
    if (hit && hit->has_value()) {
      stats_->hits.Add();
      return {land(std::move(**hit)), "image/jpeg", nullptr, nullptr};
    }
    if (!hit) platform::log::Debug("rendition lookup failed; made anew", {{"key", key}, {"err", hit.error()}});
  }
  stats_->misses.Add();
  PeerLock::Turn turn = peers_->Acquire(ctx, key);
  if (turn.found) return {land(std::move(*turn.found)), "image/jpeg", nullptr, nullptr};
  if (turn.timedOut) {
    platform::log::Debug("rendition lock still held; made here", {{"key", key}});
  }

  // Admitted before the source is read, so that misses waiting for their turn hold no
  // source bytes.
  const imaging::Rect fit = calculateFit(header.width, header.height, effective);
  auto ticket = gate_->Acquire(imaging::EstimateScaleBytes(header, fit), platform::TimeLeft(limits_.maxWait));
  if (!ticket) {
    end.Land({nullptr, ticket.error()});
    return {nullptr, std::move(src.mimeType), ticket.error(), nullptr};
  }
  std::optional<Gate::Admission> admitted(std::move(*ticket));
  if (described.file.empty()) {
    // Described from memory: the bytes are read now, and the description checked
    // against them.
    Described fresh = describeFresh(src.path);
    if (fresh.err) {
      end.Land({nullptr, fresh.err});
      return {nullptr, std::move(src.mimeType), std::move(fresh.err), nullptr};
    }
    if (!(fresh.digest == described.digest)) {
      platform::log::Debug("remembered source description was stale", {{"path", src.path}});
      if (id) sources_->Remember(*id, fresh.digest, valkeyEpoch());
      effective = canonicalOptions(fresh.digest.header.width, fresh.digest.header.height, options);
      key = "img:" + digestTextAfter(fresh.digest.state, effective);
    }
    described.digest = fresh.digest;
    described.file = std::move(fresh.file);
  }
  auto jpeg = render(described.file, effective);
  admitted.reset();  // the store below is not the gate's work
  if (!jpeg) {
    end.Land({nullptr, jpeg.error()});
    return {nullptr, std::move(src.mimeType), jpeg.error(), nullptr};
  }
  std::string().swap(described.file);
  Body body = land(std::move(*jpeg));

  platform::error storeErr;
  if (cache_) {
    storeErr = cache_->Set(ctx, key, *body, kRenditionTTL);
    if (storeErr) {
      storeFailures_->Failed({{"key", key}, {"err", storeErr}});
    } else {
      storeFailures_->Succeeded();
    }
  }
  turn.held.Release();  // after the store, so that a waiter polling the key finds it
  return {std::move(body), "image/jpeg", nullptr, std::move(storeErr)};
}

platform::Result<std::string> Service::render(std::string_view src, const Options& effective) const {
  const platform::ScopedTimer timing(stats_->render_time);
  auto img = scale(src, effective);
  if (!img) return std::unexpected(img.error());
  const std::int64_t quality = effective.Quality == 0 ? imaging::kDefaultQuality : effective.Quality;
  auto jpeg = imaging::EncodeJPEG(*img, quality);
  if (!jpeg) return std::unexpected(platform::New(jpeg.error()));
  stats_->made.Add();
  return std::move(*jpeg);
}

}  // namespace davsite::images
