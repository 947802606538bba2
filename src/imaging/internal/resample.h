// Bilinear resampling of premultiplied RGBA images. Pure functions, safe from any thread.
//
// The filter is the tent of radius 1, applied separably (x first, then y). Destination
// position x samples the source at (x + 0.5) * sw / dw - 0.5; when shrinking, the tent is
// widened by sw / dw so that every source pixel contributes. Positions beyond the edges are
// left out and the remaining weights renormalised. Samples are weighted at 16 bits (the
// weights themselves computed in double precision), summed in single precision, and each
// output byte is the high byte of the rounded 16-bit result, with colour capped at alpha.
#pragma once
#ifndef DAVSITE_INTERNAL_DAVSITE_IMAGING
#error "internal to davsite_imaging: include it from the module's own sources only"
#endif

#include "imaging/image.h"

namespace davsite::imaging {

// Returns src resampled to dw x dh. Returns an exact copy when the sizes match.
// REQUIRES: dw >= 1, dh >= 1, src has at least one pixel.
Image Resample(const Image& src, int dw, int dh);

}  // namespace davsite::imaging
