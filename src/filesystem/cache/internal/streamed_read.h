// The look-up of a stored file's envelope with the content decoded while it arrives.
//
// For a multi-megabyte envelope, decoding the base64 costs about a third of receiving it.
// For values over kOverlapMin bytes, GetReadFile hands the decode to a helper thread as soon
// as the value's buffer exists: the helper decodes whole groups of four characters of the
// prefix that has arrived, waits for more (spinning briefly, then asleep until the receive
// has moved on), and decodes the final group once the whole value is in, so that the
// look-up costs about the receive plus a short tail. Only the exact written form is decoded
// that way; any other value is decoded by DecodeReadFile on the complete text, on the calling
// thread, with the same results and errors. When every helper is busy, the calling thread
// does the decode itself after the receive; it never waits for a helper that has not
// started. No helper reads the value after the call returns.
//
// Thread-safety: GetReadFile may be called from many threads at once.
#pragma once
#ifndef DAVSITE_INTERNAL_DAVSITE_FILESYSTEM_CACHE
#error "internal to davsite_filesystem_cache: include it from the module's own sources only"
#endif

#include <cstddef>
#include <optional>
#include <string_view>

#include "internal/read_file.h"
#include "platform/context.h"
#include "platform/errors.h"
#include "platform/worker_pool.h"
#include "valkey/client.h"

namespace davsite::filesystem {

// Values up to this size are decoded after the receive, on the calling thread.
inline constexpr std::size_t kOverlapMin = 256 << 10;

// GETs key from cache and decodes the stored envelope. Returns std::nullopt when the GET
// failed, found no key or found an empty string (nothing stored, which is no failure); else
// the decoded envelope, or the DecodeReadFile error of a value that does not decode.
// Large values are decoded on one of helpers when one is free (helpers null: never). With
// tracked not null the read is tracked and reports into it (valkey/client.h).
platform::Result<std::optional<ReadFile>> GetReadFile(valkey::Client& cache, const platform::Context& ctx,
                                                      std::string_view key, platform::WorkerPool* helpers,
                                                      valkey::Tracked* tracked = nullptr);

}  // namespace davsite::filesystem
