// Internal: the per-pixel loops of decoding and resampling, compiled for several SIMD
// targets; each call runs the best one the processor supports. Stateless, safe from any
// thread.
//
// Intermediate samples are 16-bit premultiplied RGBA held in int32 lanes (0..65535), four
// per pixel.
#pragma once

#include <cstdint>

namespace davsite::imaging {

struct AxisWeights;

// Converts n interleaved 8-bit Y, Cb, Cr samples to 16-bit opaque RGBA with the JFIF
// equations in 16.16 fixed point.
void YccToRgba16(const uint8_t* ycc, int n, int32_t* out);

// Widens n premultiplied 8-bit RGBA pixels to 16 bits (v * 0x101).
void Rgba8ToRgba16(const uint8_t* rgba, int n, int32_t* out);

// Narrows n 16-bit RGBA pixels to 8 bits (v >> 8).
void Rgba16ToRgba8(const int32_t* rgba, int n, uint8_t* out);

// Resamples one row of 16-bit pixels along x: out[x] = sum of weight * sample over the taps
// of x, divided by the weight sum and by 0xffff (so 0..1). out holds w.dst pixels.
void HorizontalPass(const int32_t* src, const AxisWeights& w, double* out);

// Resamples along y: for each of n pixels, sums weight[k] * rows[k] over taps rows, caps the
// colour at the alpha, scales by inv and writes 8 bits (16-bit value rounded, then >> 8).
// acc is scratch space for 4 * n doubles.
void VerticalPass(const double* const* rows, const double* weight, int taps, double inv,
                  int n, double* acc, uint8_t* out);

}  // namespace davsite::imaging
