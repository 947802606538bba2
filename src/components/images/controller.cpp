#include <span>

#include "components/images/digest.h"
#include "components/images/gate.h"
#include "components/images/helpers.h"
#include "components/images/images_internal.h"
#include "components/images/renditions.h"
#include "filesystem/errors.h"
#include "filesystem/fs.h"
#include "imaging/encode_jpeg.h"
#include "imaging/probe.h"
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
      gate_(std::make_unique<Gate>(Gate::Limits{limits.workers > 0 ? limits.workers : platform::UsableCores(),
                                                limits.memoryBudget, limits.maxWaiting, limits.maxWait})),
      renditions_(std::make_unique<Renditions>()),
      storeFailures_(std::make_unique<platform::log::FailureRun>("could not store rendition", "")) {}

Service::~Service() = default;

std::shared_ptr<const Service> New(std::shared_ptr<filesystem::FS> fs, std::shared_ptr<valkey::Client> cache) {
  return New(std::move(fs), std::move(cache), Limits{});
}

std::shared_ptr<const Service> New(std::shared_ptr<filesystem::FS> fs, std::shared_ptr<valkey::Client> cache,
                                   Limits limits) {
  return std::make_shared<const Service>(std::move(fs), std::move(cache), limits);
}

std::string hash(std::string_view file, const Options& options) { return digestText(file, options, nullptr); }

std::pair<std::string, platform::error> Service::getMime(std::string_view path) const {
  filesystem::StatResult st = fs_->Stat(path);
  platform::error err = st.err ? platform::Wrap("image file info could not be fetched: {w}", st.err) : nullptr;
  std::string mime;
  if (auto info = filesystem::AsFileInfo(st.info)) mime = info->ContentType();
  return {std::move(mime), std::move(err)};
}

namespace {

// An identifier that does not give a usable content path.
class badIdentifier final : public platform::ErrorValue {
 public:
  explicit badIdentifier(const platform::error& cause)
      : platform::ErrorValue(platform::Text(platform::Wrap("could not get path: {w}", cause)), cause) {}
};

platform::error badIdentifierError(const platform::error& cause) { return std::make_shared<badIdentifier>(cause); }

}  // namespace

bool NamesNothing(const platform::error& err) {
  return platform::As<badIdentifier>(err) != nullptr || filesystem::IsNotExist(err);
}

Service::Source Service::getImage(std::string_view uid) const {
  auto path = PathFromUID(uid);
  if (!path) return {"", "", badIdentifierError(path.error())};
  if (hasDotDotSegment(*path)) return {"", "", badIdentifierError(platform::New("path holds a \"..\" segment"))};
  auto [mime, err] = getMime(*path);
  if (err) return {"", std::move(mime), std::move(err)};
  if (!mime.starts_with("image")) return {"", std::move(mime), ErrNotAnImage};
  auto file = fs_->Read(*path);
  if (!file) return {"", std::move(mime), platform::New("image file could not be fetched")};
  return {std::move(*file), std::move(mime), nullptr};
}

ImageResult Service::GetImage(const platform::Context& ctx, std::string_view uid, const Options& options) const {
  platform::DeadlineScope deadline(ctx);
  Source src = getImage(uid);
  if (src.err) return {nullptr, std::move(src.mimeType), std::move(src.err), nullptr};
  // The header gives the size the options are canonicalised against; data it refuses the
  // decoder refuses with the same error, so nothing is looked up for it.
  auto header = imaging::Probe(std::span(reinterpret_cast<const uint8_t*>(src.file.data()), src.file.size()));
  if (!header) return {nullptr, std::move(src.mimeType), platform::New(header.error()), nullptr};
  const Options effective = canonicalOptions(header->width, header->height, options);
  const std::string key = "img:" + digestText(src.file, effective, memo_.get());

  // One request per key looks the rendition up and, on a miss, makes it; identical
  // requests meanwhile wait for its outcome, so a burst for one large rendition costs one
  // GET and one body rather than a copy each.
  Renditions::Joined joined = renditions_->Join(key);
  if (joined.body) return {std::move(joined.body), "image/jpeg", nullptr, nullptr};
  if (!joined.leader) {
    std::string().swap(src.file);  // a follower never decodes
    auto outcome = Renditions::Await(joined.flight, platform::TimeLeft(limits_.maxWait + limits_.maxFollow));
    if (!outcome) return {nullptr, std::move(src.mimeType), ErrBusy, nullptr};
    if (outcome->err) return {nullptr, std::move(src.mimeType), std::move(outcome->err), nullptr};
    return {std::move(outcome->body), "image/jpeg", nullptr, nullptr};
  }

  // The flight ends however the work ends, so that no follower waits for a lost leader.
  struct Landing {
    Renditions& renditions;
    const std::shared_ptr<Renditions::Flight>& flight;
    bool landed = false;
    ~Landing() {
      if (!landed) renditions.Land(flight, {nullptr, platform::New("images: the rendition was not made")});
    }
  } landing{*renditions_, joined.flight};
  if (cache_) {
    auto hit = cache_->Get(ctx, key);
    if (hit && hit->has_value()) {
      stats_.hits.Add();
      Body body = renditions_->Keep(key, std::move(**hit));
      landing.landed = true;
      renditions_->Land(joined.flight, {body, nullptr});
      return {std::move(body), "image/jpeg", nullptr, nullptr};
    }
    if (!hit) platform::log::Debug("rendition lookup failed; made anew", {{"key", key}, {"err", hit.error()}});
  }
  auto jpeg = render(src.file, *header, effective);
  if (!jpeg) {
    landing.landed = true;
    renditions_->Land(joined.flight, {nullptr, jpeg.error()});
    return {nullptr, std::move(src.mimeType), jpeg.error(), nullptr};
  }
  Body body = renditions_->Keep(key, std::move(*jpeg));
  landing.landed = true;
  renditions_->Land(joined.flight, {body, nullptr});

  platform::error storeErr;
  if (cache_) {
    storeErr = cache_->Set(ctx, key, *body, kRenditionTTL);
    if (storeErr) {
      storeFailures_->Failed({{"key", key}, {"err", storeErr}});
    } else {
      storeFailures_->Succeeded();
    }
  }
  return {std::move(body), "image/jpeg", nullptr, std::move(storeErr)};
}

platform::Result<std::string> Service::render(std::string_view src, const imaging::Header& header,
                                              const Options& effective) const {
  stats_.misses.Add();
  const imaging::Rect fit = calculateFit(header.width, header.height, effective);
  auto ticket = gate_->Acquire(imaging::EstimateScaleBytes(header, fit), platform::TimeLeft(limits_.maxWait));
  if (!ticket) return std::unexpected(ticket.error());
  const platform::ScopedTimer timing(stats_.render_time);
  auto img = scale(src, effective);
  if (!img) return std::unexpected(img.error());
  const std::int64_t quality = effective.Quality == 0 ? imaging::kDefaultQuality : effective.Quality;
  auto jpeg = imaging::EncodeJPEG(*img, quality);
  if (!jpeg) return std::unexpected(platform::New(jpeg.error()));
  stats_.made.Add();
  return std::move(*jpeg);
}

}  // namespace davsite::images
