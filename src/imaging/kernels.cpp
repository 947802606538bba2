// Per-target bodies of the loops declared in kernels.h. Highway compiles this file once per
// SIMD target (foreach_target re-includes it) and HWY_DYNAMIC_DISPATCH picks one at run
// time.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "kernels.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

#include <algorithm>
#include <bit>
#include <cstddef>

#include "internal/kernels.h"
#include "internal/weights.h"

static_assert(std::endian::native == std::endian::little, "pixels are packed as little-endian words");

HWY_BEFORE_NAMESPACE();
namespace davsite::imaging {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// Added to a 16-bit result before its high byte is kept: the value is rounded to 16 bits
// first, then truncated to 8.
constexpr float kRound16 = 0.5f;

// The YCbCr to RGB conversion in fixed point (Y widened to 16 bits, coefficients times
// 65536), clamped to 0..65535, for one vector of pixels given as promoted Y, Cb and Cr
// bytes; stores them as opaque RGBA floats.
template <class D>
HWY_INLINE void StoreYccAsRgba16(D d, hn::Vec<D> y, hn::Vec<D> cb, hn::Vec<D> cr, float* HWY_RESTRICT out) {
  const hn::Rebind<float, D> df;
  const auto lo = hn::Zero(d);
  const auto hi = hn::Set(d, 0xffff);
  const auto bias = hn::Set(d, 128);
  const auto yy = hn::Mul(y, hn::Set(d, 0x10101));
  cb = hn::Sub(cb, bias);
  cr = hn::Sub(cr, bias);
  const auto r = hn::ShiftRight<8>(hn::Add(yy, hn::Mul(cr, hn::Set(d, 91881))));
  const auto g =
      hn::ShiftRight<8>(hn::Sub(hn::Sub(yy, hn::Mul(cb, hn::Set(d, 22554))), hn::Mul(cr, hn::Set(d, 46802))));
  const auto b = hn::ShiftRight<8>(hn::Add(yy, hn::Mul(cb, hn::Set(d, 116130))));
  hn::StoreInterleaved4(hn::ConvertTo(df, hn::Min(hn::Max(r, lo), hi)), hn::ConvertTo(df, hn::Min(hn::Max(g, lo), hi)),
                        hn::ConvertTo(df, hn::Min(hn::Max(b, lo), hi)), hn::Set(df, 65535.0f), df, out);
}

// The same conversion for one pixel.
inline void StoreYccAsRgba16(int32_t y, int32_t cb, int32_t cr, float* HWY_RESTRICT out) {
  const int32_t yy = y * 0x10101;
  cb -= 128;
  cr -= 128;
  out[0] = static_cast<float>(std::clamp((yy + 91881 * cr) >> 8, 0, 0xffff));
  out[1] = static_cast<float>(std::clamp((yy - 22554 * cb - 46802 * cr) >> 8, 0, 0xffff));
  out[2] = static_cast<float>(std::clamp((yy + 116130 * cb) >> 8, 0, 0xffff));
  out[3] = 65535.0f;
}

void YccToRgba16Impl(const uint8_t* HWY_RESTRICT ycc, int n, float* HWY_RESTRICT out) {
  const hn::ScalableTag<int32_t> d;
  const hn::Rebind<uint8_t, decltype(d)> d8;
  const int lanes = static_cast<int>(hn::Lanes(d));
  int i = 0;
  for (; i + lanes <= n; i += lanes) {
    hn::Vec<decltype(d8)> y8, cb8, cr8;
    hn::LoadInterleaved3(d8, ycc + 3 * i, y8, cb8, cr8);
    StoreYccAsRgba16(d, hn::PromoteTo(d, y8), hn::PromoteTo(d, cb8), hn::PromoteTo(d, cr8), out + 4 * i);
  }
  for (; i < n; ++i) StoreYccAsRgba16(ycc[3 * i], ycc[3 * i + 1], ycc[3 * i + 2], out + 4 * i);
}

void YccPlanarToRgba16Impl(const uint8_t* HWY_RESTRICT ys, const uint8_t* HWY_RESTRICT cbs,
                           const uint8_t* HWY_RESTRICT crs, int n, float* HWY_RESTRICT out) {
  const hn::ScalableTag<int32_t> d;
  const hn::Rebind<uint8_t, decltype(d)> d8;
  const int lanes = static_cast<int>(hn::Lanes(d));
  int i = 0;
  for (; i + lanes <= n; i += lanes) {
    StoreYccAsRgba16(d, hn::PromoteTo(d, hn::LoadU(d8, ys + i)), hn::PromoteTo(d, hn::LoadU(d8, cbs + i)),
                     hn::PromoteTo(d, hn::LoadU(d8, crs + i)), out + 4 * i);
  }
  for (; i < n; ++i) StoreYccAsRgba16(ys[i], cbs[i], crs[i], out + 4 * i);
}

void ExpandRowImpl(const uint8_t* HWY_RESTRICT src, int factor, int n, uint8_t* HWY_RESTRICT out) {
  const int m = (n + factor - 1) / factor;
  if (factor == 2) {
    for (int i = 0; i < m; ++i) {
      out[2 * i] = src[i];
      out[2 * i + 1] = src[i];
    }
    return;
  }
  for (int i = 0; i < m; ++i) {
    for (int k = 0; k < factor; ++k) out[factor * i + k] = src[i];
  }
}

void Rgba8ToRgba16Impl(const uint8_t* HWY_RESTRICT rgba, int n, float* HWY_RESTRICT out) {
  for (int i = 0; i < 4 * n; ++i) out[i] = static_cast<float>(rgba[i] * 0x101);
}

void Rgba16ToRgba8Impl(const float* HWY_RESTRICT rgba, int n, uint8_t* HWY_RESTRICT out) {
  for (int i = 0; i < 4 * n; ++i) out[i] = static_cast<uint8_t>(static_cast<int32_t>(rgba[i]) >> 8);
}

// A destination pixel is a sum of whole source pixels (four floats each) over a window of
// consecutive ones. Where vectors hold eight floats, one load takes two neighbouring
// pixels and the weight table holds each weight four times, so a pair of taps is one
// multiply-add; the halves are added at the end. Four destination pixels are summed side
// by side so that their multiply-adds overlap.
void HorizontalPassImpl(const float* HWY_RESTRICT src, const AxisWeights& w, float* HWY_RESTRICT out) {
  const hn::CappedTag<float, 4> d4;
  const int taps = w.taps;  // even
  int x = 0;
#if HWY_ARCH_X86 && HWY_MAX_BYTES >= 32
  const hn::CappedTag<float, 8> d8;
  const auto finish = [&](auto acc, int at) {
    const auto sum = hn::Add(hn::LowerHalf(d4, acc), hn::UpperHalf(d4, acc));
    hn::StoreU(hn::Mul(sum, hn::Set(d4, w.scale[at])), d4, out + 4 * at);
  };
  for (; x + 4 <= w.dst; x += 4) {
    const float* p0 = src + 4 * static_cast<std::size_t>(w.first[x]);
    const float* p1 = src + 4 * static_cast<std::size_t>(w.first[x + 1]);
    const float* p2 = src + 4 * static_cast<std::size_t>(w.first[x + 2]);
    const float* p3 = src + 4 * static_cast<std::size_t>(w.first[x + 3]);
    const float* q0 = w.quads(x);
    const std::size_t qs = 4 * static_cast<std::size_t>(taps);
    auto a0 = hn::Zero(d8), a1 = hn::Zero(d8), a2 = hn::Zero(d8), a3 = hn::Zero(d8);
    for (int k = 0; k < 4 * taps; k += 8) {
      a0 = hn::MulAdd(hn::LoadU(d8, q0 + k), hn::LoadU(d8, p0 + k), a0);
      a1 = hn::MulAdd(hn::LoadU(d8, q0 + qs + k), hn::LoadU(d8, p1 + k), a1);
      a2 = hn::MulAdd(hn::LoadU(d8, q0 + 2 * qs + k), hn::LoadU(d8, p2 + k), a2);
      a3 = hn::MulAdd(hn::LoadU(d8, q0 + 3 * qs + k), hn::LoadU(d8, p3 + k), a3);
    }
    finish(a0, x);
    finish(a1, x + 1);
    finish(a2, x + 2);
    finish(a3, x + 3);
  }
  for (; x < w.dst; ++x) {
    const float* p = src + 4 * static_cast<std::size_t>(w.first[x]);
    const float* q = w.quads(x);
    auto a = hn::Zero(d8);
    for (int k = 0; k < 4 * taps; k += 8) a = hn::MulAdd(hn::LoadU(d8, q + k), hn::LoadU(d8, p + k), a);
    finish(a, x);
  }
#else
  const std::size_t lanes = hn::Lanes(d4);
  for (; x < w.dst; ++x) {
    const float* p = src + 4 * static_cast<std::size_t>(w.first[x]);
    const float* q = w.quads(x);
    for (std::size_t ch = 0; ch < 4; ch += lanes) {
      auto a = hn::Zero(d4);
      for (int k = 0; k < 4 * taps; k += 4) a = hn::MulAdd(hn::LoadU(d4, q + k), hn::LoadU(d4, p + k + ch), a);
      hn::StoreU(hn::Mul(a, hn::Set(d4, w.scale[x])), d4, out + 4 * x + ch);
    }
  }
#endif
}

void VerticalPassImpl(const float* const* rows, const float* weight, int taps, float inv, int n,
                      float* HWY_RESTRICT acc, uint8_t* HWY_RESTRICT out) {
  // Each chunk of the row is summed over all taps in a register, then stored once.
  const hn::ScalableTag<float> d;
  const int len = 4 * n;
  const int lanes = static_cast<int>(hn::Lanes(d));
  int i = 0;
  for (; i + lanes <= len; i += lanes) {
    auto sum = hn::Mul(hn::Set(d, weight[0]), hn::LoadU(d, rows[0] + i));
    for (int k = 1; k < taps; ++k) sum = hn::MulAdd(hn::Set(d, weight[k]), hn::LoadU(d, rows[k] + i), sum);
    hn::StoreU(sum, d, acc + i);
  }
  for (; i < len; ++i) {
    float sum = weight[0] * rows[0][i];
    for (int k = 1; k < taps; ++k) sum += weight[k] * rows[k][i];
    acc[i] = sum;
  }

  // Colour never exceeds alpha in premultiplied form; the 16-bit value is rounded and its
  // high byte kept. Pixels are split into channel vectors and packed back into bytes as
  // one little-endian 32-bit word per pixel.
  const hn::Rebind<int32_t, decltype(d)> di;
  const hn::Rebind<uint32_t, decltype(d)> du;
  const auto scale = hn::Set(d, inv);
  const auto full = hn::Set(d, 65535.0f);
  const auto half = hn::Set(d, kRound16);
  const auto zero = hn::Zero(d);
  const auto toByte = [&](auto v) {
    v = hn::Add(hn::Mul(hn::Mul(v, scale), full), half);
    v = hn::Min(hn::Max(v, zero), full);
    return hn::BitCast(du, hn::ShiftRight<8>(hn::ConvertTo(di, v)));
  };
  int p = 0;
  for (; p + lanes <= n; p += lanes) {
    hn::Vec<decltype(d)> r, g, b, a;
    hn::LoadInterleaved4(d, acc + 4 * p, r, g, b, a);
    const auto packed = hn::Or(hn::Or(toByte(hn::Min(r, a)), hn::ShiftLeft<8>(toByte(hn::Min(g, a)))),
                               hn::Or(hn::ShiftLeft<16>(toByte(hn::Min(b, a))), hn::ShiftLeft<24>(toByte(a))));
    hn::StoreU(packed, du, reinterpret_cast<uint32_t*>(out + 4 * p));
  }
  for (; p < n; ++p) {
    const float alpha = acc[4 * p + 3];
    for (int ch = 0; ch < 4; ++ch) {
      const float v = std::min(acc[4 * p + ch], alpha) * inv * 65535.0f + kRound16;
      out[4 * p + ch] = static_cast<uint8_t>(static_cast<int32_t>(std::clamp(v, 0.0f, 65535.0f)) >> 8);
    }
  }
}

}  // namespace HWY_NAMESPACE
}  // namespace davsite::imaging
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace davsite::imaging {

HWY_EXPORT(YccToRgba16Impl);
HWY_EXPORT(YccPlanarToRgba16Impl);
HWY_EXPORT(ExpandRowImpl);
HWY_EXPORT(Rgba8ToRgba16Impl);
HWY_EXPORT(Rgba16ToRgba8Impl);
HWY_EXPORT(HorizontalPassImpl);
HWY_EXPORT(VerticalPassImpl);

void YccToRgba16(const uint8_t* ycc, int n, float* out) { HWY_DYNAMIC_DISPATCH(YccToRgba16Impl)(ycc, n, out); }

void YccPlanarToRgba16(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, int n, float* out) {
  HWY_DYNAMIC_DISPATCH(YccPlanarToRgba16Impl)(y, cb, cr, n, out);
}

void ExpandRow(const uint8_t* src, int factor, int n, uint8_t* out) {
  HWY_DYNAMIC_DISPATCH(ExpandRowImpl)(src, factor, n, out);
}

void Rgba8ToRgba16(const uint8_t* rgba, int n, float* out) { HWY_DYNAMIC_DISPATCH(Rgba8ToRgba16Impl)(rgba, n, out); }

void Rgba16ToRgba8(const float* rgba, int n, uint8_t* out) { HWY_DYNAMIC_DISPATCH(Rgba16ToRgba8Impl)(rgba, n, out); }

void HorizontalPass(const float* src, const AxisWeights& w, float* out) {
  HWY_DYNAMIC_DISPATCH(HorizontalPassImpl)(src, w, out);
}

void VerticalPass(const float* const* rows, const float* weight, int taps, float inv, int n, float* acc, uint8_t* out) {
  HWY_DYNAMIC_DISPATCH(VerticalPassImpl)(rows, weight, taps, inv, n, acc, out);
}

}  // namespace davsite::imaging
#endif  // HWY_ONCE
