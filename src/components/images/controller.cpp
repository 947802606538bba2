#include "components/images/helpers.h"
#include "components/images/images.h"
#include "imaging/encode_jpeg.h"
#include "components/images/digest.h"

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

Service::Service(std::shared_ptr<filesystem::FS> fs, std::shared_ptr<valkey::Client> cache)
    : fs_(std::move(fs)), cache_(std::move(cache)), memo_(std::make_unique<DigestMemo>()) {}

Service::~Service() = default;

std::shared_ptr<const Service> New(std::shared_ptr<filesystem::FS> fs, std::shared_ptr<valkey::Client> cache) {
  return std::make_shared<const Service>(std::move(fs), std::move(cache));
}

std::string hash(std::string_view file, const Options& options) { return digestText(file, options, nullptr); }

std::pair<std::string, platform::error> Service::getMime(std::string_view path) const {
  filesystem::StatResult st = fs_->Stat(path);
  platform::error err = st.err ? platform::Wrap("image file info could not be fetched: {w}", st.err) : nullptr;
  std::string mime;
  if (auto info = filesystem::AsFileInfo(st.info)) mime = info->ContentType();
  return {std::move(mime), std::move(err)};
}

Service::Source Service::getImage(std::string_view uid) const {
  auto path = PathFromUID(uid);
  if (!path) return {"", "", platform::Wrap("could not get path: {w}", path.error())};
  if (hasDotDotSegment(*path)) {
    return {"", "", platform::Wrap("could not get path: {w}", platform::New("path holds a \"..\" segment"))};
  }
  auto [mime, err] = getMime(*path);
  if (err) return {"", std::move(mime), std::move(err)};
  if (!mime.starts_with("image")) return {"", std::move(mime), ErrNotAnImage};
  auto file = fs_->Read(*path);
  if (!file) return {"", std::move(mime), platform::New("image file could not be fetched")};
  return {std::move(*file), std::move(mime), nullptr};
}

ImageResult Service::GetImage(const platform::Context& ctx, std::string_view uid, const Options& options) const {
  Source src = getImage(uid);
  if (src.err) return {"", std::move(src.mimeType), std::move(src.err)};
  const std::string key = "img:" + digestText(src.file, options, memo_.get());
  if (cache_) {
    auto hit = cache_->Get(ctx, key);
    if (hit && hit->has_value()) return {std::move(**hit), "image/jpeg", nullptr};
  }
  auto img = scale(src.file, options);
  if (!img) return {"", std::move(src.mimeType), img.error()};
  const std::int64_t quality = options.Quality == 0 ? imaging::kDefaultQuality : options.Quality;
  auto jpeg = imaging::EncodeJPEG(*img, quality);
  if (!jpeg) return {"", std::move(src.mimeType), platform::New(jpeg.error())};
  platform::error err;
  if (cache_) err = cache_->Set(ctx, key, *jpeg, kRenditionTTL);
  return {std::move(*jpeg), "image/jpeg", std::move(err)};
}

}  // namespace davsite::images
