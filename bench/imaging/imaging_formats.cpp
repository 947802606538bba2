// Bytes, closeness to the source (SSIM) and encode time of the renditions in each format,
// for bench/imaging/formats.sh.
//
//   imaging_formats table WIDTH Q FILE...   per picture and format (JPEG, and WebP and AVIF
//                                           as served at Q: the setting searched per
//                                           picture, or the JPEG): bytes, SSIM of the
//                                           decoded rendition against the resampled picture,
//                                           and the median encode time of 5 runs; the
//                                           JPEG's bytes with the standard Huffman tables
//                                           (the renditions before they were optimised);
//                                           and the time of one AVIF encode as renditions
//                                           were made before the search (libaom speed 6, a
//                                           quantizer per Q for every picture)
//   imaging_formats sweep WIDTH Q FILE...   per picture, the lowest WebP quality and the
//                                           highest AVIF quantizer at least as close as the
//                                           JPEG at Q (a full bisection): what the first
//                                           settings tried are chosen by
//   imaging_formats psnr WIDTH FILE...      PSNR of the miss with shrink on load against the
//                                           full decode resampled (the result before it)
//   imaging_formats time WIDTH FORMAT FILE [RUNS]  median ms of the whole miss
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <avif/avif.h>
#include <jpeglib.h>
#include <webp/decode.h>

#include "imaging/encode.h"
#include "imaging/encode_jpeg.h"
#include "imaging/fit.h"
#include "imaging/scale.h"
#include "internal/decode.h"
#include "internal/encode_avif.h"
#include "internal/encode_webp.h"
#include "internal/resample.h"
#include "psnr.h"

namespace imaging = davsite::imaging;
using imaging::Image;
using imaging::OutputFormat;

namespace {

std::vector<uint8_t> readFile(const char* path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  std::vector<uint8_t> data(static_cast<std::size_t>(std::max<std::streamoff>(0, in.tellg())));
  in.seekg(0);
  in.read(reinterpret_cast<char*>(data.data()), static_cast<std::streamsize>(data.size()));
  return data;
}

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "imaging_formats: %s\n", what.c_str());
  std::exit(1);
}

// Returns encoded (JPEG, WebP or AVIF, told by its first bytes: a format may be served as
// JPEG) as 8-bit RGBA of width x height.
Image decodeAny(const std::string& encoded, int width, int height) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(encoded.data());
  Image out = Image::Allocate(width, height);
  if (encoded.starts_with("\xff\xd8")) {
    auto img = imaging::Decode(std::span(bytes, encoded.size()));
    if (!img) fail(img.error());
    return std::move(*img);
  }
  if (encoded.starts_with("RIFF")) {
    if (!WebPDecodeRGBAInto(bytes, encoded.size(), out.data(), out.size_bytes(), width * 4)) fail("webp decode");
    return out;
  }
  avifDecoder* decoder = avifDecoderCreate();
  avifImage* image = avifImageCreateEmpty();
  if (avifDecoderReadMemory(decoder, image, bytes, encoded.size()) != AVIF_RESULT_OK) fail("avif decode");
  avifRGBImage rgb;
  avifRGBImageSetDefaults(&rgb, image);
  rgb.format = AVIF_RGB_FORMAT_RGBA;
  rgb.depth = 8;
  rgb.pixels = out.data();
  rgb.rowBytes = static_cast<uint32_t>(width) * 4;
  if (avifImageYUVToRGB(image, &rgb) != AVIF_RESULT_OK) fail("avif to rgb");
  avifImageDestroy(image);
  avifDecoderDestroy(decoder);
  return out;
}

std::vector<double> luma(const Image& img) {
  std::vector<double> y(static_cast<std::size_t>(img.width()) * img.height());
  for (int r = 0; r < img.height(); ++r) {
    const uint8_t* p = img.row(r);
    for (int x = 0; x < img.width(); ++x) {
      y[static_cast<std::size_t>(r) * img.width() + x] = 0.299 * p[4 * x] + 0.587 * p[4 * x + 1] + 0.114 * p[4 * x + 2];
    }
  }
  return y;
}

// Gaussian blur (11 taps, sigma 1.5), separable, edges clamped.
std::vector<double> blur(const std::vector<double>& in, int w, int h) {
  static const std::vector<double> kernel = [] {
    std::vector<double> k(11);
    double sum = 0;
    for (int i = 0; i < 11; ++i) sum += k[i] = std::exp(-((i - 5) * (i - 5)) / (2 * 1.5 * 1.5));
    for (double& v : k) v /= sum;
    return k;
  }();
  std::vector<double> tmp(in.size()), out(in.size());
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      double s = 0;
      for (int i = 0; i < 11; ++i)
        s += kernel[i] * in[static_cast<std::size_t>(y) * w + std::clamp(x + i - 5, 0, w - 1)];
      tmp[static_cast<std::size_t>(y) * w + x] = s;
    }
  }
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      double s = 0;
      for (int i = 0; i < 11; ++i)
        s += kernel[i] * tmp[static_cast<std::size_t>(std::clamp(y + i - 5, 0, h - 1)) * w + x];
      out[static_cast<std::size_t>(y) * w + x] = s;
    }
  }
  return out;
}

// Mean SSIM of the luma of a and b (the usual constants for 8-bit samples).
double ssim(const Image& a, const Image& b) {
  const int w = a.width(), h = a.height();
  const std::vector<double> x = luma(a), y = luma(b);
  std::vector<double> xx(x.size()), yy(x.size()), xy(x.size());
  for (std::size_t i = 0; i < x.size(); ++i) {
    xx[i] = x[i] * x[i];
    yy[i] = y[i] * y[i];
    xy[i] = x[i] * y[i];
  }
  const auto mx = blur(x, w, h), my = blur(y, w, h), sxx = blur(xx, w, h), syy = blur(yy, w, h), sxy = blur(xy, w, h);
  const double c1 = (0.01 * 255) * (0.01 * 255), c2 = (0.03 * 255) * (0.03 * 255);
  double sum = 0;
  for (std::size_t i = 0; i < x.size(); ++i) {
    const double vx = sxx[i] - mx[i] * mx[i], vy = syy[i] - my[i] * my[i], cxy = sxy[i] - mx[i] * my[i];
    sum += ((2 * mx[i] * my[i] + c1) * (2 * cxy + c2)) / ((mx[i] * mx[i] + my[i] * my[i] + c1) * (vx + vy + c2));
  }
  return sum / static_cast<double>(x.size());
}

template <typename F>
double medianMs(int runs, F&& f) {
  std::vector<double> ms;
  for (int i = 0; i < runs; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    f();
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  }
  std::sort(ms.begin(), ms.end());
  return ms[ms.size() / 2];
}

Image scaled(const std::vector<uint8_t>& data, int width) {
  auto img = imaging::Scale(data, width, 0);
  if (!img) fail(img.error());
  return std::move(*img);
}

std::string must(std::expected<std::string, std::string> e) {
  if (!e) fail(e.error());
  return std::move(*e);
}

// Returns jpeg's coefficients written again with the standard Huffman tables: the bytes of
// the same rendition before the tables were optimised.
std::size_t standardTablesSize(const std::string& jpeg) {
  jpeg_decompress_struct in{};
  jpeg_error_mgr inErr{}, outErr{};
  in.err = jpeg_std_error(&inErr);
  jpeg_create_decompress(&in);
  jpeg_mem_src(&in, reinterpret_cast<const unsigned char*>(jpeg.data()), jpeg.size());
  jpeg_read_header(&in, TRUE);
  jvirt_barray_ptr* coefficients = jpeg_read_coefficients(&in);
  jpeg_compress_struct out{};
  out.err = jpeg_std_error(&outErr);
  jpeg_create_compress(&out);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&out, &buffer, &size);
  jpeg_copy_critical_parameters(&in, &out);
  out.optimize_coding = FALSE;
  jpeg_write_coefficients(&out, coefficients);
  jpeg_finish_compress(&out);
  jpeg_destroy_compress(&out);
  jpeg_destroy_decompress(&in);
  std::free(buffer);
  return size;
}

struct Measured {
  std::size_t bytes;
  double ssim;
};

Measured measure(const Image& src, const std::function<std::string(const Image&)>& encode) {
  const std::string bytes = encode(src);
  return {bytes.size(), ssim(src, decodeAny(bytes, src.width(), src.height()))};
}

// The AV1 quantizer one AVIF rendition was made at, for every picture, before the setting
// was searched per picture (at q=90 and above it was JPEG; 5 was the closest setting).
int quantizerBefore(int jpegQuality) {
  constexpr struct {
    int jpeg, quantizer;
  } kSteps[] = {{10, 49}, {25, 38}, {40, 34}, {50, 31}, {55, 30}, {60, 30},
                {65, 28}, {70, 27}, {75, 25}, {80, 19}, {85, 13}, {100, 5}};
  for (const auto& step : kSteps) {
    if (jpegQuality <= step.jpeg) return step.quantizer;
  }
  return 5;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: imaging_formats table|sweep WIDTH Q FILE... | psnr WIDTH FILE...\n");
    return 2;
  }
  const std::string mode = argv[1];
  const int width = std::atoi(argv[2]);
  if (mode == "psnr") {
    for (int i = 3; i < argc; ++i) {
      const auto data = readFile(argv[i]);
      auto full = imaging::Decode(data);
      if (!full) fail(full.error());
      const imaging::Rect fit = imaging::calculateFit(full->width(), full->height(), width, 0);
      std::printf("%s %.2f\n", argv[i],
                  davsite::bench::Psnr(scaled(data, width), imaging::Resample(*full, fit.w, fit.h)));
    }
    return 0;
  }
  if (mode == "time") {
    const auto format = imaging::FormatNamed(argv[3]);
    if (!format || argc < 5) fail("time WIDTH FORMAT FILE [RUNS]");
    const auto data = readFile(argv[4]);
    const int runs = argc > 5 ? std::atoi(argv[5]) : 9;
    std::printf("%.2f\n", medianMs(runs, [&] { must(imaging::Encode(scaled(data, width), *format, 80)); }));
    return 0;
  }
  const int q = std::atoi(argv[3]);
  std::vector<Image> pictures;
  for (int i = 4; i < argc; ++i) pictures.push_back(scaled(readFile(argv[i]), width));

  if (mode == "table") {
    for (std::size_t p = 0; p < pictures.size(); ++p) {
      for (const OutputFormat format : {OutputFormat::kJpeg, OutputFormat::kWebp, OutputFormat::kAvif}) {
        const auto encode = [&](const Image& img) { return must(imaging::Encode(img, format, q)); };
        const Measured m = measure(pictures[p], encode);
        const double ms = medianMs(5, [&] { encode(pictures[p]); });
        std::printf("%s %s %zu %.5f %.2f\n", argv[4 + p], std::string(imaging::NameOf(format)).c_str(), m.bytes, m.ssim,
                    ms);
        if (format == OutputFormat::kJpeg) {
          std::printf("%s jpeg-standard-tables %zu %.5f -\n", argv[4 + p], standardTablesSize(encode(pictures[p])),
                      m.ssim);
        }
      }
      const auto before = [&](const Image& img) { return must(imaging::EncodeAVIF(img, quantizerBefore(q), 6)); };
      const Measured m = measure(pictures[p], before);
      std::printf("%s avif-before %zu %.5f %.2f\n", argv[4 + p], m.bytes, m.ssim,
                  medianMs(5, [&] { before(pictures[p]); }));
    }
    return 0;
  }
  if (mode == "sweep") {
    // Bisects settings lo..hi (higher: closer) for the lowest one at least as close as
    // target; returns it and its bytes, or -1.
    const auto lowest = [](int lo, int hi, double target, const std::function<Measured(int)>& at) {
      std::pair<int, std::size_t> found{-1, 0};
      while (lo <= hi) {
        const int mid = (lo + hi) / 2;
        const Measured m = at(mid);
        if (m.ssim >= target) {
          found = {mid, m.bytes};
          hi = mid - 1;
        } else {
          lo = mid + 1;
        }
      }
      return found;
    };
    for (std::size_t p = 0; p < pictures.size(); ++p) {
      const Image& img = pictures[p];
      const Measured jpeg = measure(img, [&](const Image& i) { return must(imaging::EncodeJPEG(i, q)); });
      const auto webp = lowest(0, 100, jpeg.ssim, [&](int s) {
        return measure(img, [&](const Image& i) { return must(imaging::EncodeWebP(i, static_cast<float>(s))); });
      });
      const auto avif = lowest(0, 63, jpeg.ssim, [&](int s) {
        return measure(img, [&](const Image& i) { return must(imaging::EncodeAVIF(i, 63 - s)); });
      });
      std::printf("%s jpeg_bytes=%zu webp_quality=%d webp_bytes=%zu avif_quantizer=%d avif_bytes=%zu\n", argv[4 + p],
                  jpeg.bytes, webp.first, webp.second, avif.first < 0 ? -1 : 63 - avif.first, avif.second);
    }
    return 0;
  }
  fail("unknown mode " + mode);
}
