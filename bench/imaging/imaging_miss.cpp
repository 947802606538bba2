// Drives one cache miss of the image pipeline (decode, fit, resample, encode) on a file, for
// bench/imaging/run.sh.
//
//   imaging_miss time FILE WIDTH [RUNS]   prints the median wall time of RUNS misses in ms
//   imaging_miss decode FILE [RUNS]       prints the median time of a full Decode in ms
//   imaging_miss resample FILE WIDTH [RUNS] prints the median time of Resample of the
//                                         decoded picture in ms
//   imaging_miss psnr FILE WIDTH          prints the PSNR of the scaled picture (shrunk on
//                                         load) against the full decode resampled, and the
//                                         eighths the decode was shrunk to
//   imaging_miss once FILE WIDTH          one miss, for measuring peak memory
//   imaging_miss baseline FILE            reads the file only (the memory baseline)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "imaging/encode_jpeg.h"
#include "imaging/fit.h"
#include "imaging/scale.h"
#include "internal/decode.h"
#include "internal/resample.h"
#include "psnr.h"

namespace imaging = davsite::imaging;

namespace {

std::vector<uint8_t> readFile(const char* path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  std::vector<uint8_t> data(static_cast<std::size_t>(std::max<std::streamoff>(0, in.tellg())));
  in.seekg(0);
  in.read(reinterpret_cast<char*>(data.data()), static_cast<std::streamsize>(data.size()));
  return data;
}

bool miss(const std::vector<uint8_t>& data, int64_t width, std::size_t* outSize) {
  auto scaled = imaging::Scale(data, width, 0);
  if (!scaled) {
    std::fprintf(stderr, "scale: %s\n", scaled.error().c_str());
    return false;
  }
  auto jpeg = imaging::EncodeJPEG(*scaled, imaging::kDefaultQuality);
  if (!jpeg) {
    std::fprintf(stderr, "encode: %s\n", jpeg.error().c_str());
    return false;
  }
  *outSize = jpeg->size();
  return true;
}

template <typename F>
double medianMs(int runs, F&& f) {
  std::vector<double> ms;
  for (int i = 0; i < runs; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    if (!f()) std::exit(1);
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  }
  std::sort(ms.begin(), ms.end());
  return ms[ms.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: imaging_miss time|decode|resample|psnr|once|baseline FILE [WIDTH] [RUNS]\n");
    return 2;
  }
  const std::string mode = argv[1];
  const std::vector<uint8_t> data = readFile(argv[2]);
  if (mode == "baseline") return data.empty() ? 1 : 0;
  if (mode == "decode") {
    const int runs = argc > 3 ? std::atoi(argv[3]) : 7;
    std::printf("%.2f\n", medianMs(runs, [&] { return imaging::Decode(data).has_value(); }));
    return 0;
  }
  if (argc < 4) return 2;
  const int64_t width = std::atoll(argv[3]);
  std::size_t size = 0;
  if (mode == "resample") {
    const int runs = argc > 4 ? std::atoi(argv[4]) : 7;
    auto img = imaging::Decode(data);
    if (!img) return 1;
    const imaging::Rect fit = imaging::calculateFit(img->width(), img->height(), width, 0);
    std::printf("%.2f\n", medianMs(runs, [&] { return imaging::Resample(*img, fit.w, fit.h).width() > 0; }));
    return 0;
  }
  if (mode == "psnr") {
    auto full = imaging::Decode(data);
    auto scaled = imaging::Scale(data, width, 0);
    if (!full || !scaled) return 1;
    const imaging::Rect fit = imaging::calculateFit(full->width(), full->height(), width, 0);
    std::printf("%.2f %d\n", davsite::bench::Psnr(*scaled, imaging::Resample(*full, fit.w, fit.h)),
                imaging::ShrinkEighths(full->width(), full->height(), fit));
    return 0;
  }
  if (mode == "once") return miss(data, width, &size) ? 0 : 1;
  const int runs = argc > 4 ? std::atoi(argv[4]) : 7;
  std::printf("%.2f\n", medianMs(runs, [&] { return miss(data, width, &size); }));
  std::fprintf(stderr, "output %zu bytes\n", size);
  return 0;
}
