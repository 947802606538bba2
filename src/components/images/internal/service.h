// Service::Impl: the parts of the image service (the remembered sources and digests, the
// shared renditions and their flights, the gate, the peer lock, the keeping policy, the
// per-client misses, the counters) and the steps of a request (see controller.cpp).
#pragma once
#ifndef DAVSITE_INTERNAL_DAVSITE_COMPONENTS_IMAGES
#error "internal to davsite_components_images: include it from the module's own sources only"
#endif

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "components/images/images.h"
#include "components/images/miss_limit.h"
#include "components/images/stats.h"
#include "filesystem/fs.h"
#include "internal/digest.h"
#include "internal/gate.h"
#include "internal/keeping.h"
#include "internal/peers.h"
#include "internal/renditions.h"
#include "internal/sources.h"
#include "internal/undecodable.h"
#include "platform/context.h"
#include "platform/errors.h"
#include "platform/log.h"
#include "valkey/client.h"

namespace davsite::images {

struct Service::Impl {
  Impl(std::shared_ptr<filesystem::FS> fs, std::shared_ptr<valkey::Client> cache, Limits limits);

  // Service::GetImage.
  ImageResult GetImage(const platform::Context& ctx, std::string_view uid, const Options& options) const;

  // The path, metadata and content type of an image. The content type found is kept
  // beside an error, since a failed answer still reports it.
  struct Source {
    std::string path;
    filesystem::InfoPtr info;
    std::string mimeType;
    platform::error err;
  };
  // What the rendition key needs of a source (see controller.cpp).
  struct Described;
  // The steps of one request once its source is described (see controller.cpp).
  class Pass;
  // Returns the path, metadata and content type of the image uid.
  Source getImage(std::string_view uid) const;
  // Returns the metadata of path, its content type (empty without one), and Stat's error
  // if any: all of them, as a failed Stat may still describe the entry.
  Source getMime(std::string_view path) const;
  // Returns the description of the source, whose version is id (IdentifySource):
  // remembered, shared with an identical request in flight, found in Valkey, or read and
  // made.
  platform::Result<Described> describe(const platform::Context& ctx, const Source& src,
                                       const std::optional<SourceID>& id) const;
  // Reads the source and describes its bytes.
  platform::Result<Described> describeFresh(std::string_view path) const;
  // Remembers a description made by this request (here and in Valkey) and ends the flight
  // of making it.
  void publish(const platform::Context& ctx, Described& d) const;
  // Names the life of the Valkey connection: it changes when Valkey comes back from an
  // outage or a restart (and may have lost what it held). 0 without Valkey.
  std::uint64_t valkeyEpoch() const;
  // Returns the rendition of src for the canonical options. REQUIRES: admitted by the gate.
  platform::Result<std::string> render(std::string_view src, const Options& effective) const;
  // Takes a miss of the request's client (MissClient) from its allowance; returns
  // ErrTooManyMisses, with the time to wait, when it has none left.
  platform::Status admitMiss(const platform::Context& ctx) const;

  std::shared_ptr<filesystem::FS> fs_;
  std::shared_ptr<valkey::Client> cache_;
  Limits limits_;
  // Remembered digests of large sources (see digest.h); shared, internally locked.
  std::unique_ptr<DigestMemo> memo_;
  // Remembered descriptions of source versions, and the flights of describing them.
  std::unique_ptr<Sources> sources_;
  std::unique_ptr<Renditions> sourceFlights_;
  // The lock per rendition key among instances (see peers.h).
  std::unique_ptr<ImageStats> stats_;
  std::unique_ptr<PeerLock> peers_;
  // Admission of misses (see gate.h).
  std::unique_ptr<Gate> gate_;
  // Live bodies and flights by key (see renditions.h).
  std::unique_ptr<Renditions> renditions_;
  // How long new renditions are kept in Valkey (see keeping.h).
  std::unique_ptr<Keeping> keeping_;
  // Misses per client (see miss_limit.h).
  std::unique_ptr<MissLimit> missLimit_;
  // Source versions that cannot be decoded (see undecodable.h).
  std::unique_ptr<Undecodable> undecodable_;
  // Failed stores of renditions: only the first failure of a run is logged as an error.
  std::unique_ptr<platform::log::FailureRun> storeFailures_;
};

}  // namespace davsite::images
