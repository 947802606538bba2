// Internal: the per-pixel loops of decoding and resampling, compiled for several SIMD
// targets; each call runs the best one the processor supports. Stateless, safe from any
// thread.
//
// Rows between a decoder and the resampler hold 16-bit premultiplied RGBA samples
// (0..65535, exact integers) as floats, four per pixel.
#pragma once
#ifndef DAVSITE_INTERNAL_DAVSITE_IMAGING
#error "internal to davsite_imaging: include it from the module's own sources only"
#endif

#include <cstdint>

namespace davsite::imaging {

struct AxisWeights;

// Converts n interleaved 8-bit Y, Cb, Cr samples to 16-bit opaque RGBA with the JFIF
// equations in 16.16 fixed point.
void YccToRgba16(const uint8_t* ycc, int n, float* out);

// Converts n pixels of planar 8-bit Y, Cb, Cr samples in the same way.
void YccPlanarToRgba16(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, int n, float* out);

// Repeats each of the first ceil(n / factor) samples of src factor times into out (n
// samples, plus up to factor - 1 more).
void ExpandRow(const uint8_t* src, int factor, int n, uint8_t* out);

// Widens n premultiplied 8-bit RGBA pixels to 16 bits (v * 0x101).
void Rgba8ToRgba16(const uint8_t* rgba, int n, float* out);

// Narrows n 16-bit RGBA pixels to 8 bits (v >> 8).
void Rgba16ToRgba8(const float* rgba, int n, uint8_t* out);

// Resamples one row along x: out[x] = sum of weight * sample over the window of x, divided
// by the weight sum and by 0xffff (so 0..1). src holds w.reach pixels (zeros past the
// row's end); out holds w.dst pixels.
void HorizontalPass(const float* src, const AxisWeights& w, float* out);

// Resamples along y: for each of n pixels, sums weight[k] * rows[k] over taps rows, caps the
// colour at the alpha, scales by inv and writes 8 bits (16-bit value rounded, then >> 8).
// acc is scratch space for 4 * n floats.
void VerticalPass(const float* const* rows, const float* weight, int taps, float inv, int n, float* acc, uint8_t* out);

}  // namespace davsite::imaging
