// Image identifiers, image URLs and responsive source sets.
//
// An image identifier carries the image's content path itself: the path's bytes compressed
// as a raw DEFLATE stream and encoded in unpadded URL-safe base64, so the server needs no
// table from identifiers to files and an identifier needs no escaping in a URL segment.
// Any byte string is a valid path; decoding accepts streams from any raw DEFLATE
// compressor and ignores bytes after the final block.
//
// Thread-safety: pure functions; safe to call from any number of threads at once.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "platform/errors.h"

namespace davsite::images {

// The longest path PathFromUID inflates; a longer stream fails like a corrupt one.
inline constexpr std::size_t kMaxPathLength = 4096;

// Returns the identifier of path: raw DEFLATE at the highest level, then unpadded
// URL-safe base64. Fails only if the compressor fails.
platform::Result<std::string> UIDFromPath(std::string_view path);

// Returns "/images/" followed by UIDFromPath(path); fails with UIDFromPath's error.
platform::Result<std::string> URLFromPath(std::string_view path);

// Returns the content path an identifier carries. Fails with the base64 decoder's error on
// malformed base64, and with a decompression error when the decoded bytes are not a
// complete raw DEFLATE stream or inflate to more than kMaxPathLength bytes.
platform::Result<std::string> PathFromUID(std::string_view uid);

// The widths of a source set, ascending: 100, 200, ..., 1900, 2100.
inline constexpr std::array<int, 20> kSourceSetWidths = {100,  200,  300,  400,  500,  600,  700,  800,  900,  1000,
                                                         1100, 1200, 1300, 1400, 1500, 1600, 1700, 1800, 1900, 2100};

// Returns the srcset value for the image URL src: 20 candidates "src?w=W Ww" for the
// widths of kSourceSetWidths, separated by ", ". src is inserted verbatim.
std::string SourceSet(std::string_view src);

}  // namespace davsite::images
