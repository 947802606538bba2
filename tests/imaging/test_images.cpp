/*
 * Makes the pictures and files the imaging tests feed to the code under test, and the yardsticks
 * they compare it with. PatternImage produces repeatable RGBA pixels, WriteJpeg encodes such an
 * image in memory with libjpeg, and ReferenceJpegDecode reads a JPEG back with libjpeg alone;
 * WritePng instead takes samples already packed for the PNG layout. MaxDiff reduces two images to
 * one number for a test to bound. A failed PNG encode throws, while a fatal libjpeg error ends the
 * process through the library's standard handler.
 */
#include "test_images.h"

#include <jpeglib.h>
#include <spng.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace davsite::imaging::testing {

// Each step runs only while rc is 0, so the first error is the one reported. The palette may hold
// at most 256 triples and paletteAlpha at most 256 entries, the size of the arrays they are copied
// into.
Bytes WritePng(const PngLayout& layout, const Bytes& samples) {
  spng_ctx* ctx = spng_ctx_new(SPNG_CTX_ENCODER);
  spng_set_option(ctx, SPNG_ENCODE_TO_BUFFER, 1);
  spng_ihdr ihdr{};
  ihdr.width = static_cast<uint32_t>(layout.width);
  ihdr.height = static_cast<uint32_t>(layout.height);
  ihdr.bit_depth = static_cast<uint8_t>(layout.bitDepth);
  ihdr.color_type = static_cast<uint8_t>(layout.colorType);
  ihdr.interlace_method = layout.interlaced ? SPNG_INTERLACE_ADAM7 : SPNG_INTERLACE_NONE;
  int rc = spng_set_ihdr(ctx, &ihdr);
  if (rc == 0 && layout.colorType == 3) {
    spng_plte plte{};
    plte.n_entries = static_cast<uint32_t>(layout.palette.size() / 3);
    for (uint32_t i = 0; i < plte.n_entries; ++i) {
      plte.entries[i].red = layout.palette[3 * i];
      plte.entries[i].green = layout.palette[3 * i + 1];
      plte.entries[i].blue = layout.palette[3 * i + 2];
    }
    rc = spng_set_plte(ctx, &plte);
  }
  if (rc == 0 && (!layout.paletteAlpha.empty() || layout.hasTrns)) {
    spng_trns trns{};
    trns.gray = layout.trnsGrey;
    trns.red = layout.trnsRed;
    trns.green = layout.trnsGreen;
    trns.blue = layout.trnsBlue;
    // Only colour type 3 uses this count; it may be smaller than the palette, whose remaining
    // entries are then opaque.
    trns.n_type3_entries = static_cast<uint32_t>(layout.paletteAlpha.size());
    std::copy(layout.paletteAlpha.begin(), layout.paletteAlpha.end(), trns.type3_alpha);
    rc = spng_set_trns(ctx, &trns);
  }
  if (rc == 0) {
    // The raw format passes samples through unconverted, so their size must match the layout
    // exactly. They are given in plain row order even for an interlaced file, since the encoder
    // does the Adam7 reordering.
    rc = spng_encode_image(ctx, samples.data(), samples.size(), SPNG_FMT_RAW, SPNG_ENCODE_FINALIZE);
  }
  if (rc != 0) {
    spng_ctx_free(ctx);
    throw std::runtime_error(std::string("spng encode: ") + spng_strerror(rc));
  }
  std::size_t len = 0;
  int err = 0;
  // The finished buffer now belongs to the caller, hence the copy and the free beside the
  // context's own.
  auto* buf = static_cast<uint8_t*>(spng_get_png_buffer(ctx, &len, &err));
  Bytes out(buf, buf + len);
  std::free(buf);
  spng_ctx_free(ctx);
  return out;
}

Bytes WriteJpeg(const Image& img, JpegKind kind, int quality) {
  jpeg_compress_struct cinfo{};
  jpeg_error_mgr jerr{};
  cinfo.err = jpeg_std_error(&jerr);
  jpeg_create_compress(&cinfo);
  // With a null buffer and zero length, libjpeg allocates the output itself and updates both
  // variables when compression finishes; the buffer is freed here after the copy.
  unsigned char* buf = nullptr;
  unsigned long len = 0;
  jpeg_mem_dest(&cinfo, &buf, &len);
  cinfo.image_width = static_cast<JDIMENSION>(img.width());
  cinfo.image_height = static_cast<JDIMENSION>(img.height());
  int comps = 3;
  switch (kind) {
    case JpegKind::kGrey:
      comps = 1;
      cinfo.in_color_space = JCS_GRAYSCALE;
      break;
    case JpegKind::kCmykAdobe:
      comps = 4;
      cinfo.in_color_space = JCS_CMYK;
      break;
    default: cinfo.in_color_space = JCS_RGB; break;
  }
  cinfo.input_components = comps;
  // The defaults depend on in_color_space, so that is set first. They also reset the sampling
  // factors to 4:2:0 for colour, so kColour needs no further change and the other layouts must be
  // applied afterwards.
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, quality, TRUE);
  if (kind == JpegKind::kProgressive) jpeg_simple_progression(&cinfo);
  // Sets the luma factors and one pair for both chroma planes. A plane's resolution is its factor
  // over the largest one: with 4x1 and 1x1, a picture 203 wide has chroma 51 samples wide.
  const auto sample = [&cinfo](int h0, int v0, int h1, int v1) {
    cinfo.comp_info[0].h_samp_factor = h0;
    cinfo.comp_info[0].v_samp_factor = v0;
    for (int c = 1; c < 3; ++c) {
      cinfo.comp_info[c].h_samp_factor = h1;
      cinfo.comp_info[c].v_samp_factor = v1;
    }
  };
  if (kind == JpegKind::kColour422) sample(2, 1, 1, 1);
  if (kind == JpegKind::kColour444) sample(1, 1, 1, 1);
  if (kind == JpegKind::kColour411) sample(4, 1, 1, 1);
  if (kind == JpegKind::kChromaDenser) sample(1, 1, 2, 1);
  if (kind == JpegKind::kChromaMixed) {
    sample(2, 2, 1, 2);
    cinfo.comp_info[2].v_samp_factor = 1;
  }
  jpeg_start_compress(&cinfo, TRUE);
  std::vector<uint8_t> row(static_cast<std::size_t>(img.width()) * comps);
  for (int y = 0; y < img.height(); ++y) {
    const uint8_t* in = img.row(y);
    for (int x = 0; x < img.width(); ++x) {
      for (int c = 0; c < comps; ++c) {
        // The fourth CMYK component has no RGB source, so the index stops at blue and the value is
        // replaced below. Alpha is never written to the file.
        uint8_t v = in[4 * x + std::min(c, 2)];
        if (kind == JpegKind::kCmykAdobe && c == 3) v = 255;
        row[static_cast<std::size_t>(x) * comps + c] = v;
      }
    }
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&cinfo, &r, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  Bytes out(buf, buf + len);
  std::free(buf);
  return out;
}

Bytes RepeatLastScan(const Bytes& jpeg, int extra) {
  // Markers cannot occur inside entropy-coded data (a data byte FF is followed by 00), so
  // the last FF DA starts the last scan, which runs to the EOI marker.
  std::size_t last = 0;
  // Each hit overwrites the previous one, leaving the start of the last scan.
  for (std::size_t i = 2; i + 1 < jpeg.size(); ++i) {
    if (jpeg[i] == 0xff && jpeg[i + 1] == 0xda) last = i;
  }
  // Relies on the file ending exactly with the two-byte EOI marker. The copies go in before it,
  // and they need no tables of their own because those already read stay in force.
  const std::size_t eoi = jpeg.size() - 2;
  Bytes out(jpeg.begin(), jpeg.begin() + static_cast<std::ptrdiff_t>(eoi));
  for (int k = 0; k < extra; ++k) {
    out.insert(out.end(), jpeg.begin() + static_cast<std::ptrdiff_t>(last),
               jpeg.begin() + static_cast<std::ptrdiff_t>(eoi));
  }
  out.insert(out.end(), {0xff, 0xd9});
  return out;
}

Image ReferenceJpegDecode(const Bytes& jpeg, int scaleEighths) {
  jpeg_decompress_struct cinfo{};
  jpeg_error_mgr jerr{};
  cinfo.err = jpeg_std_error(&jerr);
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, jpeg.data(), jpeg.size());
  // Reading the header fills in default decoding settings, so the choices below must come after
  // it, and before the start call, which computes the output size from them.
  jpeg_read_header(&cinfo, TRUE);
  cinfo.out_color_space = JCS_EXT_RGBA;
  cinfo.dct_method = JDCT_ISLOW;
  cinfo.do_fancy_upsampling = FALSE;
  cinfo.scale_num = static_cast<unsigned int>(scaleEighths);
  cinfo.scale_denom = 8;
  jpeg_start_decompress(&cinfo);
  // Scaled sizes are rounded up: a width of 1020 at 1/8 is 127.5 and gives 128 columns.
  Image img = Image::Allocate(static_cast<int>(cinfo.output_width), static_cast<int>(cinfo.output_height));
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = img.row(static_cast<int>(cinfo.output_scanline));
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return img;
}

Image PatternImage(int w, int h, uint32_t seed, bool opaque, bool smooth) {
  Image img = Image::Allocate(w, h);
  // Adding 1 keeps seed 0 from starting the xorshift generator at 0, a state it would never leave.
  uint32_t s = seed * 2654435761u + 1;
  auto next = [&s] {
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    return s;
  };
  for (int y = 0; y < h; ++y) {
    uint8_t* p = img.row(y);
    for (int x = 0; x < w; ++x) {
      int a = opaque ? 255 : static_cast<int>(next() % 256);
      int rgb[3];
      for (int c = 0; c < 3; ++c) {
        if (smooth) {
          const double v = 127.5 + 127.5 * std::sin(0.05 * (x + 1) * (c + 1) + 0.03 * y * (3 - c) + seed);
          // Scaling by alpha premultiplies the colour: 200 at alpha 128 becomes 100. The noise
          // branch gets the same bound by drawing from 0 to a.
          rgb[c] = static_cast<int>(v) * a / 255;
        } else {
          rgb[c] = static_cast<int>(next() % static_cast<uint32_t>(a + 1));
        }
      }
      p[4 * x] = static_cast<uint8_t>(rgb[0]);
      p[4 * x + 1] = static_cast<uint8_t>(rgb[1]);
      p[4 * x + 2] = static_cast<uint8_t>(rgb[2]);
      p[4 * x + 3] = static_cast<uint8_t>(a);
    }
  }
  return img;
}

int MaxDiff(const Image& a, const Image& b) {
  // 9999 is beyond any real difference, which is at most 255, so a size mismatch fails the
  // caller's bound instead of reading past the smaller image.
  if (a.width() != b.width() || a.height() != b.height()) return 9999;
  int most = 0;
  for (std::size_t i = 0; i < a.size_bytes(); ++i) most = std::max(most, std::abs(a.data()[i] - b.data()[i]));
  return most;
}

}  // namespace davsite::imaging::testing
