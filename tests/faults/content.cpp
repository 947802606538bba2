/*
 * Builds the folder the servers will serve: the examples are copied and listed first, then
 * numbered pages are written beside them. Each page's number goes into its texts and seeds its
 * picture, so a value that turns up under the wrong path can be recognised.
 */
#include "faults/content.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>

#include "imaging/encode_jpeg.h"
#include "imaging/image.h"
#include "support/process.h"

namespace davsite::faults {
namespace fs = std::filesystem;

namespace {

// A gradient picture whose colour depends on seed.
std::string cover(int seed) {
  constexpr int kWidth = 640;
  constexpr int kHeight = 400;
  auto img = imaging::Image::Allocate(kWidth, kHeight);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      // Rows follow one another without padding, four bytes per pixel: x = 3, y = 2 starts at (2 *
      // 640 + 3) * 4 = 5132.
      std::uint8_t* p = img.data() + (static_cast<std::size_t>(y) * kWidth + x) * 4;
      p[0] = static_cast<std::uint8_t>(x * 255 / kWidth);
      p[1] = static_cast<std::uint8_t>((y + seed * 37) % 256);
      // Blue is constant within a picture and tells pictures apart: seed 1 gives 53, seed 5 gives
      // 265 % 256 = 9. As 53 is odd, it repeats only after 256 seeds.
      p[2] = static_cast<std::uint8_t>(seed * 53 % 256);
      p[3] = 255;
    }
  }
  return imaging::EncodeJPEG(img, 85).value_or("");
}

}  // namespace

SiteContent MakeContent(const fs::path& root, int count) {
  SiteContent site;
  fs::copy(DAVSITE_EXAMPLES_DIR, root, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  // Must run before pages are generated, or they would be listed twice. Plain files in root are no
  // pages.
  for (const auto& entry : fs::directory_iterator(root)) {
    if (entry.is_directory()) site.pages.push_back(entry.path().filename().string());
  }
  // The directory iterator promises no order. Generated names are appended after this sort, which
  // keeps the examples first.
  std::sort(site.pages.begin(), site.pages.end());
  for (int i = 1; i <= count; ++i) {
    // Pads to two digits, so 1 gives "seite-01"; 100 gives "seite-100".
    const std::string name = fmt::format("seite-{:02}", i);
    testsupport::WriteFile(
        root / name / "index.md",
        fmt::format("# Seite {0}\n\nDer Text der Seite {0}, nur hier.\n\n![Bild {0}](cover.jpg)\n", i));
    testsupport::WriteFile(
        root / name / "index.en.md",
        fmt::format("# Page {0}\n\nThe text of page {0}, only here.\n\n![Picture {0}](cover.jpg)\n", i));
    testsupport::WriteFile(root / name / "cover.jpg", cover(i));
    site.pages.push_back(name);
    site.generated.push_back(name);
  }
  return site;
}

}  // namespace davsite::faults
