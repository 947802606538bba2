// Per-target bodies of the loops declared in kernels.h. Highway compiles this file once per
// SIMD target (foreach_target re-includes it) and HWY_DYNAMIC_DISPATCH picks one at run
// time. Most loops are plain C++ that GCC vectorises for the target being compiled; the
// horizontal pass, a gather of whole pixels, is written with Highway vectors.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "kernels.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

#include <algorithm>
#include <cstddef>

#include "kernels.h"
#include "weights.h"

HWY_BEFORE_NAMESPACE();
namespace davsite::imaging {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

void YccToRgba16Impl(const uint8_t* HWY_RESTRICT ycc, int n, int32_t* HWY_RESTRICT out) {
  for (int i = 0; i < n; ++i) {
    const int32_t yy = ycc[3 * i] * 0x10101;
    const int32_t cb = ycc[3 * i + 1] - 128;
    const int32_t cr = ycc[3 * i + 2] - 128;
    const int32_t r = (yy + 91881 * cr) >> 8;
    const int32_t g = (yy - 22554 * cb - 46802 * cr) >> 8;
    const int32_t b = (yy + 116130 * cb) >> 8;
    out[4 * i] = std::clamp(r, 0, 0xffff);
    out[4 * i + 1] = std::clamp(g, 0, 0xffff);
    out[4 * i + 2] = std::clamp(b, 0, 0xffff);
    out[4 * i + 3] = 0xffff;
  }
}

void Rgba8ToRgba16Impl(const uint8_t* HWY_RESTRICT rgba, int n, int32_t* HWY_RESTRICT out) {
  for (int i = 0; i < 4 * n; ++i) out[i] = rgba[i] * 0x101;
}

void Rgba16ToRgba8Impl(const int32_t* HWY_RESTRICT rgba, int n, uint8_t* HWY_RESTRICT out) {
  for (int i = 0; i < 4 * n; ++i) out[i] = static_cast<uint8_t>(rgba[i] >> 8);
}

// One destination pixel is one (or, on narrow targets, several) vectors of up to four
// doubles. Four destination pixels are summed side by side so that the multiply-adds of
// different pixels overlap; each pixel's own taps are still added in order.
void HorizontalPassImpl(const int32_t* HWY_RESTRICT src, const AxisWeights& w,
                        double* HWY_RESTRICT out) {
  const hn::CappedTag<double, 4> d;
  const hn::Rebind<int32_t, decltype(d)> di;
  const std::size_t lanes = hn::Lanes(d);
  const int taps = w.taps;
  int x = 0;
  for (; x + 4 <= w.dst; x += 4) {
    const int32_t* c0 = w.coords(x);
    const int32_t* c1 = c0 + taps;
    const int32_t* c2 = c1 + taps;
    const int32_t* c3 = c2 + taps;
    const double* w0 = w.weights(x);
    const double* w1 = w0 + taps;
    const double* w2 = w1 + taps;
    const double* w3 = w2 + taps;
    for (std::size_t ch = 0; ch < 4; ch += lanes) {
      auto a0 = hn::Zero(d), a1 = hn::Zero(d), a2 = hn::Zero(d), a3 = hn::Zero(d);
      for (int k = 0; k < taps; ++k) {
        a0 = hn::MulAdd(hn::Set(d, w0[k]), hn::PromoteTo(d, hn::LoadU(di, src + 4 * c0[k] + ch)), a0);
        a1 = hn::MulAdd(hn::Set(d, w1[k]), hn::PromoteTo(d, hn::LoadU(di, src + 4 * c1[k] + ch)), a1);
        a2 = hn::MulAdd(hn::Set(d, w2[k]), hn::PromoteTo(d, hn::LoadU(di, src + 4 * c2[k] + ch)), a2);
        a3 = hn::MulAdd(hn::Set(d, w3[k]), hn::PromoteTo(d, hn::LoadU(di, src + 4 * c3[k] + ch)), a3);
      }
      hn::StoreU(hn::Mul(a0, hn::Set(d, w.inv[x] / 0xffff)), d, out + 4 * x + ch);
      hn::StoreU(hn::Mul(a1, hn::Set(d, w.inv[x + 1] / 0xffff)), d, out + 4 * (x + 1) + ch);
      hn::StoreU(hn::Mul(a2, hn::Set(d, w.inv[x + 2] / 0xffff)), d, out + 4 * (x + 2) + ch);
      hn::StoreU(hn::Mul(a3, hn::Set(d, w.inv[x + 3] / 0xffff)), d, out + 4 * (x + 3) + ch);
    }
  }
  for (; x < w.dst; ++x) {
    const int32_t* c = w.coords(x);
    const double* wt = w.weights(x);
    for (std::size_t ch = 0; ch < 4; ch += lanes) {
      auto a = hn::Zero(d);
      for (int k = 0; k < taps; ++k) {
        a = hn::MulAdd(hn::Set(d, wt[k]), hn::PromoteTo(d, hn::LoadU(di, src + 4 * c[k] + ch)), a);
      }
      hn::StoreU(hn::Mul(a, hn::Set(d, w.inv[x] / 0xffff)), d, out + 4 * x + ch);
    }
  }
}

void VerticalPassImpl(const double* const* rows, const double* weight, int taps, double inv,
                      int n, double* HWY_RESTRICT acc, uint8_t* HWY_RESTRICT out) {
  const int len = 4 * n;
  {
    const double* HWY_RESTRICT r = rows[0];
    const double wk = weight[0];
    for (int i = 0; i < len; ++i) acc[i] = wk * r[i];
  }
  for (int k = 1; k < taps; ++k) {
    const double* HWY_RESTRICT r = rows[k];
    const double wk = weight[k];
    for (int i = 0; i < len; ++i) acc[i] += wk * r[i];
  }
  for (int p = 0; p < n; ++p) {
    const double a = acc[4 * p + 3];
    for (int ch = 0; ch < 4; ++ch) {
      // Colour never exceeds alpha in premultiplied form; the 16-bit value is rounded and
      // its high byte kept.
      const double v = std::min(acc[4 * p + ch], a) * inv * 0xffff + 0.5;
      const double c = std::clamp(v, 0.0, 65535.0);
      out[4 * p + ch] = static_cast<uint8_t>(static_cast<uint32_t>(c) >> 8);
    }
  }
}

}  // namespace HWY_NAMESPACE
}  // namespace davsite::imaging
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace davsite::imaging {

HWY_EXPORT(YccToRgba16Impl);
HWY_EXPORT(Rgba8ToRgba16Impl);
HWY_EXPORT(Rgba16ToRgba8Impl);
HWY_EXPORT(HorizontalPassImpl);
HWY_EXPORT(VerticalPassImpl);

void YccToRgba16(const uint8_t* ycc, int n, int32_t* out) {
  HWY_DYNAMIC_DISPATCH(YccToRgba16Impl)(ycc, n, out);
}

void Rgba8ToRgba16(const uint8_t* rgba, int n, int32_t* out) {
  HWY_DYNAMIC_DISPATCH(Rgba8ToRgba16Impl)(rgba, n, out);
}

void Rgba16ToRgba8(const int32_t* rgba, int n, uint8_t* out) {
  HWY_DYNAMIC_DISPATCH(Rgba16ToRgba8Impl)(rgba, n, out);
}

void HorizontalPass(const int32_t* src, const AxisWeights& w, double* out) {
  HWY_DYNAMIC_DISPATCH(HorizontalPassImpl)(src, w, out);
}

void VerticalPass(const double* const* rows, const double* weight, int taps, double inv,
                  int n, double* acc, uint8_t* out) {
  HWY_DYNAMIC_DISPATCH(VerticalPassImpl)(rows, weight, taps, inv, n, acc, out);
}

}  // namespace davsite::imaging
#endif  // HWY_ONCE
