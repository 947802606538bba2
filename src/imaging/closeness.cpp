/*
 * Scores how close a decoded picture is to a fixed source, as the mean structural similarity
 * (SSIM) of their luma. The constructor works out the source's luma, local means and variances
 * once, and each call of Of adds the other picture's statistics and the covariance. Of blurs with
 * the source's width and height, so both pictures must have the same size.
 */
#include "internal/closeness.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>

namespace davsite::imaging {

namespace {

constexpr int kRadius = 5;
constexpr int kTaps = 2 * kRadius + 1;

const std::array<double, kTaps>& window() {
  static const std::array<double, kTaps> k = [] {
    std::array<double, kTaps> d{};
    double sum = 0;
    for (int i = 0; i < kTaps; ++i) sum += d[i] = std::exp(-((i - kRadius) * (i - kRadius)) / (2 * 1.5 * 1.5));
    // The weights are scaled to sum to 1, so blurring a flat area leaves its value unchanged.
    for (double& v : d) v /= sum;
    return d;
  }();
  return k;
}

std::vector<float> luma(const Image& img) {
  std::vector<float> y(static_cast<std::size_t>(img.width()) * static_cast<std::size_t>(img.height()));
  float* out = y.data();
  for (int r = 0; r < img.height(); ++r) {
    const uint8_t* p = img.row(r);
    for (int x = 0; x < img.width(); ++x, p += 4) *out++ = 0.299f * p[0] + 0.587f * p[1] + 0.114f * p[2];
  }
  return y;
}

// Returns in blurred by the window, separably, each edge sample repeated beyond the edge.
template <typename T>
std::vector<T> blur(const std::vector<T>& in, int w, int h) {
  const auto& k = window();
  const auto width = static_cast<std::size_t>(w);
  std::vector<T> across(in.size()), out(in.size(), T(0));
  // With kRadius samples added at each side, the inner loop needs no bounds test: output x reads
  // padded[x] to padded[x + 10], whose centre is source sample x.
  std::vector<T> padded(width + 2 * kRadius);
  for (int y = 0; y < h; ++y) {
    const T* row = in.data() + static_cast<std::size_t>(y) * width;
    std::fill_n(padded.begin(), kRadius, row[0]);
    std::copy_n(row, w, padded.begin() + kRadius);
    std::fill_n(padded.begin() + kRadius + w, kRadius, row[w - 1]);
    T* dst = across.data() + static_cast<std::size_t>(y) * width;
    for (std::size_t x = 0; x < width; ++x) {
      T s = 0;
      for (int i = 0; i < kTaps; ++i) s += T(k[i]) * padded[x + i];
      dst[x] = s;
    }
  }
  for (int y = 0; y < h; ++y) {
    T* dst = out.data() + static_cast<std::size_t>(y) * width;
    for (int i = 0; i < kTaps; ++i) {
      // Rows beyond the edge become the nearest one: at y = 0, taps 0 to 5 all read row 0.
      const T* src = across.data() + static_cast<std::size_t>(std::clamp(y + i - kRadius, 0, h - 1)) * width;
      const T ki = T(k[i]);
      for (std::size_t x = 0; x < width; ++x) dst[x] += ki * src[x];
    }
  }
  return out;
}

// The products' means are large beside the variances taken from them, so they are kept
// in double.
std::vector<double> product(const std::vector<float>& a, const std::vector<float>& b) {
  std::vector<double> out(a.size());
  for (std::size_t i = 0; i < a.size(); ++i) out[i] = double(a[i]) * double(b[i]);
  return out;
}

}  // namespace

Closeness::Closeness(const Image& source) : w_(source.width()), h_(source.height()), x_(luma(source)) {
  mx_ = blur(x_, w_, h_);
  const std::vector<double> sxx = blur(product(x_, x_), w_, h_);
  vx_.resize(sxx.size());
  // The variance is the mean of the squares less the square of the mean, both under the same
  // window.
  for (std::size_t i = 0; i < sxx.size(); ++i) vx_[i] = static_cast<float>(sxx[i] - double(mx_[i]) * double(mx_[i]));
}

double Closeness::Of(const Image& decoded) const {
  const std::vector<float> y = luma(decoded);
  const std::vector<float> my = blur(y, w_, h_);
  const std::vector<double> syy = blur(product(y, y), w_, h_), sxy = blur(product(x_, y), w_, h_);
  // These keep the quotient defined where means and variances are zero: two black areas give c1 *
  // c2 / (c1 * c2) = 1.
  constexpr double c1 = (0.01 * 255) * (0.01 * 255), c2 = (0.03 * 255) * (0.03 * 255);
  double sum = 0;
  for (std::size_t i = 0; i < y.size(); ++i) {
    const double mx = mx_[i], m = my[i];
    const double vy = syy[i] - m * m, cxy = sxy[i] - mx * m;
    sum += ((2 * mx * m + c1) * (2 * cxy + c2)) / ((mx * mx + m * m + c1) * (vx_[i] + vy + c2));
  }
  return sum / (static_cast<double>(w_) * static_cast<double>(h_));
}

}  // namespace davsite::imaging
