// Header probes: what a picture is (format, size, how it is coded) read from its header
// alone, and how much memory scaling it and encoding the result holds at its peak.
//
// Probe reads no pixel data and allocates no pixel memory, so a caller can learn a
// picture's size (to canonicalise a request) and its decoding cost (to admit the work
// under a memory budget) before committing to the decode. It parses the header with the
// same libraries and limits as Decode and Scale, so data that Probe refuses is data that
// Decode refuses with the same error text.
//
// The estimate follows what the decoders really hold:
//   - a JPEG whose coefficients arrive in more than one scan (progressive, or baseline
//     with one scan per component) keeps the coefficient blocks of the whole picture,
//     128 bytes per 8x8 block of each component, the component's blocks rounded up to
//     whole MCUs; a single-scan baseline JPEG keeps only a few MCU rows;
//   - a non-interlaced PNG keeps a few rows; an interlaced one the whole decoded picture;
//   - the resampler keeps one source row, its weight tables, the rows its vertical taps
//     span and the destination picture; a picture kept at its size is read whole;
//   - the encoder holds the destination picture and its growing output (and, for AVIF and
//     WebP, the codec's own buffers, as measured).
// Decoding and encoding do not overlap (the decoder is gone before encoding starts), so
// the peak is the larger of the two phases.
//
// Thread-safety: pure functions, safe from any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "imaging/encode.h"
#include "imaging/fit.h"

namespace davsite::imaging {

enum class Format { kJpeg, kPng };

struct Header {
  Format format = Format::kJpeg;
  int width = 0;
  int height = 0;
  // True when the decoder holds the whole picture before the first row comes out: the
  // coefficients of a multi-scan JPEG, the pixels of an interlaced PNG.
  bool whole = false;
  // Bytes the decoder holds while it hands out rows (whole-picture buffers included).
  int64_t decoderBytes = 0;
  bool operator==(const Header&) const = default;
};

// Returns the header of data, or the error text Decode gives for the same header:
// kErrUnknownFormat, "jpeg: ...", "png: ..." or the pixel limit's "image: ...".
std::expected<Header, std::string> Probe(std::span<const uint8_t> data);

// Returns the estimated peak bytes of Scale on a picture with header h to the size out,
// followed by encoding the result in format. REQUIRES: out.w, out.h >= 1.
int64_t EstimateScaleBytes(const Header& h, Rect out, OutputFormat format = OutputFormat::kJpeg);

}  // namespace davsite::imaging
