#include <optional>
#include <span>
#include <utility>

#include "components/images/helpers.h"
#include "components/images/miss_limit.h"
#include "components/images/stats.h"
#include "filesystem/errors.h"
#include "filesystem/fs.h"
#include "imaging/encode_jpeg.h"
#include "imaging/probe.h"
#include "internal/digest.h"
#include "internal/gate.h"
#include "internal/images.h"
#include "internal/keeping.h"
#include "internal/peers.h"
#include "internal/renditions.h"
#include "internal/service.h"
#include "internal/sources.h"
#include "internal/undecodable.h"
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

Service::Impl::Impl(std::shared_ptr<filesystem::FS> fs, std::shared_ptr<valkey::Client> cache, Limits limits)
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
      keeping_(std::make_unique<Keeping>()),
      missLimit_(std::make_unique<MissLimit>(
          MissLimit::Limits{.perSecond = limits.missesPerSecond, .burst = std::max(1.0, limits.missBurst)})),
      undecodable_(std::make_unique<Undecodable>()),
      storeFailures_(std::make_unique<platform::log::FailureRun>("could not store rendition", "")) {}

Service::Service(std::shared_ptr<filesystem::FS> fs, std::shared_ptr<valkey::Client> cache, Limits limits)
    : impl_(std::make_unique<Impl>(std::move(fs), std::move(cache), limits)) {}

Service::~Service() = default;

ImageResult Service::GetImage(const platform::Context& ctx, std::string_view uid, const Options& options) const {
  return impl_->GetImage(ctx, uid, options);
}

Counters Service::Counts() const { return impl_->stats_->Snapshot(); }

const ImageStats& Service::Stats() const { return *impl_->stats_; }

std::shared_ptr<const Service> New(std::shared_ptr<filesystem::FS> fs, std::shared_ptr<valkey::Client> cache) {
  return New(std::move(fs), std::move(cache), Limits{});
}

std::shared_ptr<const Service> New(std::shared_ptr<filesystem::FS> fs, std::shared_ptr<valkey::Client> cache,
                                   Limits limits) {
  return std::make_shared<const Service>(std::move(fs), std::move(cache), limits);
}

std::string hash(std::string_view file, const Options& options) { return digestText(file, options, nullptr); }

Service::Impl::Source Service::Impl::getMime(std::string_view path) const {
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

// The error a follower of a flight answers with, given its leader's: a leader refused for
// its own client's misses leaves the follower merely without a rendition yet.
platform::error asFollower(platform::error leaders) {
  return platform::Is(leaders, ErrTooManyMisses) ? ErrBusy : std::move(leaders);
}

// Ends a flight the caller leads however its work ends, so that no follower waits for a
// lost leader.
class FlightEnd {
 public:
  FlightEnd(Renditions& renditions, std::shared_ptr<Renditions::Flight> flight)
      : renditions_(&renditions), flight_(std::move(flight)) {}
  FlightEnd(FlightEnd&& other) noexcept
      : renditions_(std::exchange(other.renditions_, nullptr)), flight_(std::move(other.flight_)) {}
  FlightEnd& operator=(FlightEnd&&) = delete;
  ~FlightEnd() { Land(platform::Fail(platform::New("images: the work was not done"))); }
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
  if (!header) return std::unexpected(UndecodableError(header.error()));
  return SourceDigest{stateAfter(file, memo), *header};
}

}  // namespace

struct Service::Impl::Described {
  SourceDigest digest;
  std::string file;  // the bytes, when they were read for this request
  // The flight of describing the source that this request led, with its outcome, and the
  // version to remember the description under: both wait until the request has joined the
  // rendition's flight, so that identical requests follow it there rather than lead a
  // rendition whose source they would have to read again.
  std::optional<FlightEnd> describing;
  Body description;
  std::optional<SourceID> rememberAs;

  static Described Known(const SourceDigest& digest) {
    Described d;
    d.digest = digest;
    return d;
  }
};

bool NamesNothing(const platform::error& err) {
  return platform::As<BadIdentifier>(err) != nullptr || filesystem::IsNotExist(err);
}

Service::Impl::Source Service::Impl::getImage(std::string_view uid) const {
  auto path = PathFromUID(uid);
  if (!path) return {"", nullptr, "", badIdentifierError(path.error())};
  if (hasDotDotSegment(*path)) {
    return {"", nullptr, "", badIdentifierError(platform::New("path holds a \"..\" segment"))};
  }
  Source src = getMime(*path);
  if (!src.err && !src.mimeType.starts_with("image")) src.err = ErrNotAnImage;
  return src;
}

std::uint64_t Service::Impl::valkeyEpoch() const {
  if (!cache_) return 0;
  // The invalidation connection's generation changes whenever it comes back; the count of
  // reconnects covers a client without tracking.
  return (cache_->TrackingGeneration() << 32) ^ cache_->Stats().reconnects.Value();
}

platform::Result<Service::Impl::Described> Service::Impl::describeFresh(std::string_view path) const {
  stats_->sourceReads.Add();
  auto file = fs_->Read(path);
  if (!file) return platform::Fail(platform::New("image file could not be fetched"));
  auto described = describeBytes(*file, memo_.get());
  if (!described) return platform::Fail(described.error());
  Described d = Described::Known(*described);
  d.file = std::move(*file);
  return d;
}

void Service::Impl::publish(const platform::Context& ctx, Described& d) const {
  // Remembered here only once Valkey holds it too: while Valkey is away every request
  // reads its source again, so that the source and its description are stored once Valkey
  // is back, and another instance finds them there; a description known only to this
  // process would leave the other instances with neither. Remembered before the flight
  // ends, so that a request arriving after it finds it.
  const std::uint64_t epoch = valkeyEpoch();  // before the store: a restart after it changes the epoch
  bool stored = d.rememberAs && !cache_;
  if (d.rememberAs && cache_) {
    if (auto set = cache_->Set(ctx, d.rememberAs->Key(), *d.description, kRenditionTTL); !set) {
      platform::log::Debug("source description not stored", {{"key", d.rememberAs->Key()}, {"err", set.error()}});
    } else {
      stored = true;
    }
  }
  if (stored) sources_->Remember(*d.rememberAs, d.digest, epoch);
  if (d.describing) d.describing->Land(d.description);
}

platform::Result<Service::Impl::Described> Service::Impl::describe(const platform::Context& ctx, const Source& src,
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
    if (!outcome) return platform::Fail(outcome.error() == Renditions::ErrNotLanded ? ErrBusy : outcome.error());
    if (auto shared = DecodeSourceDigest(**outcome)) {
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
        end.Land(std::make_shared<const std::string>(std::move(**stored)));
        return Described::Known(*known);
      }
    }
  }
  auto fresh = describeFresh(src.path);
  if (!fresh) {
    end.Land(platform::Fail(fresh.error()));
    return fresh;
  }
  Described& d = *fresh;
  d.description = std::make_shared<const std::string>(EncodeSourceDigest(d.digest));
  d.describing.emplace(std::move(end));
  // Metadata and content come from separate cache entries; a size that differs says that
  // one of them is older than the other, and then the pair names nothing.
  if (std::cmp_equal(d.file.size(), id->size)) d.rememberAs = id;
  return fresh;
}

// The steps of one GetImage after the source is described: find or make the rendition,
// store it, and share it with the identical requests that follow.
class Service::Impl::Pass {
 public:
  Pass(const Impl& service, const platform::Context& ctx, const Source& src, const Options& options,
       const std::optional<SourceID>& id)
      : s_(service), ctx_(ctx), src_(src), options_(options), id_(id) {}

  // A description found stale when the source was read for a miss: the bytes read,
  // described, and the flight of the key the stale description gave, still to be landed.
  struct Stale {
    Described fresh;
    FlightEnd superseded;
  };
  // The result of one pass, or the finding that the description was stale.
  struct Attempt {
    ImageResult result;
    std::optional<Stale> stale;
  };

  // Finds or makes the rendition for described.
  Attempt attempt(Described& described) const;

 private:
  // The options as they take effect on the picture, and the key of the rendition.
  struct Wanted {
    Options effective;
    std::string key;
    // The type of body, a rendition of this key: the format asked for, or JPEG where the
    // picture had no setting in it as close to the source and smaller.
    std::string contentType(const Body& body) const {
      return std::string(imaging::ContentTypeOf(imaging::FormatOf(*body).value_or(effective.Format)));
    }
  };
  // What making gave: the bytes or the error, or the fresh description of bytes that were
  // not the ones described.
  struct Made {
    platform::Result<std::string> bytes;
    std::optional<Described> fresh;
  };

  static Wanted wantedFor(const SourceDigest& digest, const Options& options);
  // Waits for the leader of flight and returns its outcome.
  ImageResult follow(const std::shared_ptr<Renditions::Flight>& flight, const Wanted& wanted) const;
  // Returns the rendition stored in Valkey under key, if any.
  std::optional<std::string> lookup(const std::string& key) const;
  // Keeps bytes as the body of key, lands the flight with it and returns it.
  Body land(FlightEnd& end, const std::shared_ptr<Renditions::Flight>& flight, const std::string& key,
            std::string bytes) const;
  // Admits the work, reads the source when described from memory (checking the
  // description) and renders it.
  Made make(Described& described, const Wanted& wanted) const;
  // Stores body, the rendition wanted of described, in Valkey for as long as it is kept
  // (see keeping.h); returns the store's error.
  platform::Status store(const Described& described, const Wanted& wanted, const std::string& body) const;
  ImageResult failed(platform::error err) const { return {nullptr, src_.mimeType, std::move(err), nullptr}; }

  const Impl& s_;
  const platform::Context& ctx_;
  const Source& src_;
  const Options& options_;
  const std::optional<SourceID>& id_;  // the source's version, for what cannot be decoded
};

ImageResult Service::Impl::GetImage(const platform::Context& ctx, std::string_view uid, const Options& options) const {
  platform::DeadlineScope deadline(ctx);
  Source src = getImage(uid);
  if (src.err) return {nullptr, std::move(src.mimeType), std::move(src.err), nullptr};
  // The description's header gives the size the options are canonicalised against; data
  // the header probe refuses the decoder refuses with the same error, so nothing is looked
  // up for it.
  const auto id = IdentifySource(src.path, src.info.get());
  if (auto known = undecodable_->Find(id)) return {nullptr, std::move(src.mimeType), std::move(known), nullptr};
  auto described = describe(ctx, src, id);
  if (!described) return {nullptr, std::move(src.mimeType), undecodable_->Note(id, described.error()), nullptr};
  const Pass pass(*this, ctx, src, options, id);
  Pass::Attempt first = pass.attempt(*described);
  if (!first.stale) return std::move(first.result);
  // The bytes read for the miss are not the ones remembered: the rendition is sought again
  // under the key of the bytes read (held now, so this pass cannot find them stale), and
  // the requests that followed the stale key get the same outcome. Nothing is kept or
  // stored under the stale key.
  Pass::Stale& stale = *first.stale;
  Pass::Attempt second = pass.attempt(stale.fresh);
  stale.superseded.Land(second.result.err ? Renditions::Outcome(platform::Fail(second.result.err))
                                          : Renditions::Outcome(second.result.img));
  return std::move(second.result);
}

Service::Impl::Pass::Wanted Service::Impl::Pass::wantedFor(const SourceDigest& digest, const Options& options) {
  Options effective = canonicalOptions(digest.header.width, digest.header.height, options);
  std::string key = "img:" + digestTextAfter(digest.state, effective);
  return {effective, std::move(key)};
}

Service::Impl::Pass::Attempt Service::Impl::Pass::attempt(Described& described) const {
  // The key is fixed here, before the flight is joined and the peers' lock taken; every
  // step below uses this one.
  const Wanted wanted = wantedFor(described.digest, options_);
  // One request per key looks the rendition up and, on a miss, makes it; identical
  // requests meanwhile wait for its outcome, so a burst for one large rendition costs one
  // GET and one body rather than a copy each.
  Renditions::Joined joined = s_.renditions_->Join(wanted.key);
  s_.publish(ctx_, described);
  if (joined.body) {
    std::string type = wanted.contentType(joined.body);
    return {{std::move(joined.body), std::move(type), nullptr, nullptr}, {}};
  }
  if (!joined.leader) {
    std::string().swap(described.file);  // a follower never decodes
    return {follow(joined.flight, wanted), {}};
  }
  FlightEnd end(*s_.renditions_, joined.flight);
  const auto answer = [&](Body body, platform::error storeErr) -> Attempt {
    std::string type = wanted.contentType(body);
    return {{std::move(body), std::move(type), nullptr, std::move(storeErr)}, {}};
  };
  if (std::optional<std::string> hit = lookup(wanted.key)) {
    s_.stats_->hits.Add();
    return answer(land(end, joined.flight, wanted.key, std::move(*hit)), nullptr);
  }
  s_.stats_->misses.Add();
  if (platform::Status admitted = s_.admitMiss(ctx_); !admitted) {
    end.Land(platform::Fail(admitted.error()));
    return {failed(admitted.error()), {}};
  }
  PeerLock::Turn turn = s_.peers_->Acquire(ctx_, wanted.key);
  if (turn.found) return answer(land(end, joined.flight, wanted.key, std::move(*turn.found)), nullptr);
  if (turn.timedOut) platform::log::Debug("rendition lock still held; made here", {{"key", wanted.key}});
  Made made = make(described, wanted);
  if (made.fresh) return {{}, Stale{std::move(*made.fresh), std::move(end)}};
  if (!made.bytes) {
    end.Land(platform::Fail(made.bytes.error()));
    return {failed(s_.undecodable_->Note(id_, made.bytes.error())), {}};
  }
  Body body = land(end, joined.flight, wanted.key, std::move(*made.bytes));
  platform::error storeErr = platform::ErrorOf(store(described, wanted, *body));
  turn.held.Release();  // after the store, so that a waiter polling the key finds it
  return answer(std::move(body), std::move(storeErr));
}

ImageResult Service::Impl::Pass::follow(const std::shared_ptr<Renditions::Flight>& flight, const Wanted& wanted) const {
  auto outcome = Renditions::Await(flight, platform::TimeLeft(s_.limits_.maxWait + s_.limits_.maxFollow));
  if (!outcome && outcome.error() == Renditions::ErrNotLanded) return failed(ErrBusy);
  if (!outcome) return failed(s_.undecodable_->Note(id_, asFollower(outcome.error())));
  s_.stats_->shared.Add();
  std::string type = wanted.contentType(*outcome);
  return {std::move(*outcome), std::move(type), nullptr, nullptr};
}

std::optional<std::string> Service::Impl::Pass::lookup(const std::string& key) const {
  if (!s_.cache_) return std::nullopt;
  auto hit = s_.cache_->Get(ctx_, key);
  if (!hit) {
    platform::log::Debug("rendition lookup failed; made anew", {{"key", key}, {"err", hit.error()}});
    return std::nullopt;
  }
  return std::move(*hit);
}

Body Service::Impl::Pass::land(FlightEnd& end, const std::shared_ptr<Renditions::Flight>& flight,
                               const std::string& key, std::string bytes) const {
  Body body = s_.renditions_->Keep(key, std::move(bytes));
  end.Land(body);
  if (const std::size_t followers = s_.renditions_->Followers(flight); followers > 0) {
    platform::log::Debug("rendition shared", {{"key", key}, {"requests", followers + 1}});
  }
  return body;
}

Service::Impl::Pass::Made Service::Impl::Pass::make(Described& described, const Wanted& wanted) const {
  // Admitted before the source is read, so that misses waiting for their turn hold no
  // source bytes.
  const imaging::Header& header = described.digest.header;
  const imaging::Rect fit = calculateFit(header.width, header.height, wanted.effective);
  auto ticket = s_.gate_->Acquire(imaging::EstimateScaleBytes(header, fit, wanted.effective.Format),
                                  platform::TimeLeft(s_.limits_.maxWait));
  if (!ticket) return {std::unexpected(ticket.error()), {}};
  const Gate::Admission admitted(std::move(*ticket));
  if (described.file.empty()) {
    // Described from memory: the bytes are read now, and the description checked
    // against them.
    auto read = s_.describeFresh(src_.path);
    if (!read) return {std::unexpected(read.error()), {}};
    Described& fresh = *read;
    if (!(fresh.digest == described.digest)) {
      platform::log::Debug("remembered source description was stale", {{"path", src_.path}});
      // Published by the next pass, here and in Valkey (while the size still names this
      // version), so that other instances learn it too.
      const auto id = IdentifySource(src_.path, src_.info.get());
      if (id && std::cmp_equal(fresh.file.size(), id->size)) {
        fresh.description = std::make_shared<const std::string>(EncodeSourceDigest(fresh.digest));
        fresh.rememberAs = id;
      }
      return {std::unexpected(platform::New("stale description")), std::move(fresh)};
    }
    described.file = std::move(fresh.file);
  }
  auto bytes = s_.render(described.file, wanted.effective);
  std::string().swap(described.file);
  return {std::move(bytes), {}};
}

platform::Status Service::Impl::Pass::store(const Described& described, const Wanted& wanted,
                                            const std::string& body) const {
  if (!s_.cache_) return platform::Ok();
  // A rendition the site links is kept long; others briefly and only a few per source.
  const std::int64_t ttl = s_.keeping_->ExpiryFor(described.digest.state, wanted.effective);
  const platform::Status stored = ttl > 0 ? s_.cache_->Set(ctx_, wanted.key, body, ttl) : platform::Ok();
  if (!stored) {
    s_.storeFailures_->Failed({{"key", wanted.key}, {"err", stored.error()}});
  } else {
    s_.storeFailures_->Succeeded();
  }
  return stored;
}

platform::Result<std::string> Service::Impl::render(std::string_view src, const Options& effective) const {
  const platform::ScopedTimer timing(stats_->renderTime);
  // A failure is the bytes' fault unless the decode was stopped at the deadline.
  auto img = scale(src, effective);
  if (!img) {
    if (platform::DeadlinePassed()) return std::unexpected(img.error());
    return std::unexpected(UndecodableError(platform::Text(img.error())));
  }
  const std::int64_t quality = effective.Quality == 0 ? imaging::kDefaultQuality : effective.Quality;
  auto encoded = imaging::Encode(*img, effective.Format, quality);
  if (!encoded) return std::unexpected(UndecodableError(encoded.error()));
  stats_->made.Add();
  return std::move(*encoded);
}

platform::Status Service::Impl::admitMiss(const platform::Context& ctx) const {
  const std::string_view client = MissClient(ctx);
  if (client.empty()) return platform::Ok();
  const int wait = missLimit_->Take(client);
  if (wait != 0) return platform::Fail(TooManyMisses(wait));
  return platform::Ok();
}

}  // namespace davsite::images
