// libFuzzer target: PNG and JPEG decoding on the way the image service scales pictures.
//
// Input: two bytes choosing the requested width and height (0 does not limit), then the
// picture. Checks: data the header probe refuses is refused by Scale with the same text;
// a picture Scale accepts has the size the fit gives for the probed size; the result
// encodes as JPEG. Pictures above a few million pixels are only probed, to keep each run
// short (their decoding is the same code on more rows).
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "../common/fuzz_support.h"
#include "imaging/encode_jpeg.h"
#include "imaging/fit.h"
#include "imaging/probe.h"
#include "imaging/scale.h"

namespace imaging = davsite::imaging;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const int64_t ow = data[0] % 80;
  const int64_t oh = data[1] % 80;
  const std::span<const uint8_t> picture(data + 2, size - 2);

  auto header = imaging::Probe(picture);
  if (header) {
    FUZZ_CHECK(header->width >= 1 && header->height >= 1);
    FUZZ_CHECK(header->decoderBytes >= 0);
    const imaging::Rect out = imaging::calculateFit(header->width, header->height, ow, oh);
    FUZZ_CHECK(out.w >= 1 && out.h >= 1 && out.w <= header->width && out.h <= header->height);
    FUZZ_CHECK(imaging::EstimateScaleBytes(*header, out) >= static_cast<int64_t>(out.w) * out.h * 4);
    if (static_cast<int64_t>(header->width) * header->height > (int64_t{1} << 22)) return 0;
  }
  auto scaled = imaging::Scale(picture, ow, oh);
  if (!header) {
    FUZZ_CHECK(!scaled.has_value());
    FUZZ_CHECK(scaled.error() == header.error());
    return 0;
  }
  if (!scaled) return 0;  // corrupt pixel data after a sound header
  const imaging::Rect out = imaging::calculateFit(header->width, header->height, ow, oh);
  FUZZ_CHECK(scaled->width() == out.w && scaled->height() == out.h);
  auto jpeg = imaging::EncodeJPEG(*scaled, 1 + data[0] % 100);
  FUZZ_CHECK(jpeg.has_value());
  return 0;
}
