// The steps of the image service below its contract, for the service's own sources, its
// tests and benchmarks: the cache key, the options as they take effect, the output size
// and the resampling.
#pragma once
#ifndef DAVSITE_INTERNAL_DAVSITE_COMPONENTS_IMAGES
#error "internal to davsite_components_images: include it from the module's own sources only"
#endif

#include <string>
#include <string_view>

#include "components/images/images.h"
#include "imaging/fit.h"
#include "imaging/image.h"
#include "platform/errors.h"

namespace davsite::images {

// Returns the 22-character cache key body for the source bytes and the options.
std::string hash(std::string_view file, const Options& options);

// Returns the options that take effect on a width x height source: quality clamped to
// 1..100, with 80 (the default) written as 0; a side that does not limit the output (<= 0,
// or at least the source's) as 0; and, of two limiting sides, only the one that sets the
// output size, preferring the width; and the format asked for (a picture that has no
// setting in it as close as the JPEG and smaller is made as JPEG under this key: that is
// known only once it is made). Options that give the same output give the same canonical
// options; options already in this form are returned unchanged.
// REQUIRES: width >= 1, height >= 1.
Options canonicalOptions(int width, int height, const Options& opt);

// Returns the output size for a source of width x height (never larger than the source;
// a side that rounds to 0 becomes 1).
imaging::Rect calculateFit(int width, int height, const Options& opt);

// Decodes data and resamples it to the size calculateFit gives.
platform::Result<imaging::Image> scale(std::string_view data, const Options& options);

}  // namespace davsite::images
