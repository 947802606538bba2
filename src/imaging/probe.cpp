#include "imaging/probe.h"

#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <memory>

#include <jerror.h>
#include <jpeglib.h>
#include <spng.h>

#include "internal/decode.h"
#include "internal/jpeg_error.h"
#include "internal/row_source.h"

namespace davsite::imaging {

namespace {

constexpr uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

// Fixed costs of a decode or an encode: the libraries' state, tables and inflate window.
constexpr int64_t kDecoderFixed = 256 * 1024;
constexpr int64_t kEncoderFixed = 128 * 1024;
// Bytes of one coefficient block (64 coefficients of 2 bytes).
constexpr int64_t kBlockBytes = 64 * 2;
// Compressed bytes per output pixel the encoder's buffer is assumed to reach, growth
// included (the buffer doubles, so it may be twice what it holds).
constexpr int64_t kEncodedBytesPerPixel = 2;

int64_t roundUp(int64_t n, int64_t m) { return m <= 0 ? n : (n + m - 1) / m * m; }

// As in the decoder: a premature end of the data is an error, other warnings are not.
void noteJpegMessage(j_common_ptr cinfo, int level) {
  if (level < 0 && cinfo->err->msg_code == JWRN_JPEG_EOF) failJpeg(cinfo);
}

// Reads the JPEG header (up to the first scan's header); false on failure. Holds no C++
// objects, so the error jump skips no destructor.
bool readJpegHeader(jpeg_decompress_struct* cinfo, ErrorManager* err, const uint8_t* data, std::size_t size,
                    bool* created) {
  if (setjmp(err->jump)) return false;
  jpeg_create_decompress(cinfo);
  *created = true;
  jpeg_mem_src(cinfo, data, static_cast<unsigned long>(size));
  if (jpeg_read_header(cinfo, TRUE) != JPEG_HEADER_OK) {
    std::snprintf(err->message, sizeof err->message, "no image in the data");
    return false;
  }
  return true;
}

std::expected<Header, std::string> probeJpeg(std::span<const uint8_t> data) {
  jpeg_decompress_struct cinfo{};
  ErrorManager err{};
  cinfo.err = jpeg_std_error(&err.pub);
  err.pub.error_exit = failJpeg;
  err.pub.emit_message = noteJpegMessage;
  err.message[0] = '\0';
  bool created = false;
  const bool ok = readJpegHeader(&cinfo, &err, data.data(), data.size(), &created);
  struct Destroy {
    jpeg_decompress_struct* c;
    bool created;
    ~Destroy() {
      if (created) jpeg_destroy_decompress(c);
    }
  } destroy{&cinfo, created};
  if (!ok) return std::unexpected(std::string("jpeg: ") + err.message);

  Header h;
  h.format = Format::kJpeg;
  h.width = static_cast<int>(cinfo.image_width);
  h.height = static_cast<int>(cinfo.image_height);
  if (auto limit = CheckPixelLimit(h.width, h.height); !limit.empty()) return std::unexpected(std::move(limit));
  // One scan for all components lets the decoder work an MCU row at a time; any other
  // layout stores every coefficient until the last scan is in.
  h.whole = cinfo.progressive_mode || cinfo.comps_in_scan < cinfo.num_components;
  int64_t coefficients = 0;
  int64_t rowGroup = 0;  // samples of one MCU row, all components
  for (int c = 0; c < cinfo.num_components; ++c) {
    const jpeg_component_info& comp = cinfo.comp_info[c];
    const int64_t blocksWide = roundUp(comp.width_in_blocks, comp.h_samp_factor);
    const int64_t blocksHigh = roundUp(comp.height_in_blocks, comp.v_samp_factor);
    coefficients += blocksWide * blocksHigh * kBlockBytes;
    rowGroup += blocksWide * DCTSIZE * comp.v_samp_factor * DCTSIZE;
  }
  // The library's sample and upsampling buffers and ours: a few row groups, plus a batch
  // of 16 output rows.
  const int64_t rows = 3 * rowGroup + 16 * static_cast<int64_t>(h.width) * std::max(cinfo.num_components, 3);
  h.decoderBytes = kDecoderFixed + rows + (h.whole ? coefficients : 0);
  return h;
}

std::expected<Header, std::string> probePng(std::span<const uint8_t> data) {
  std::unique_ptr<spng_ctx, void (*)(spng_ctx*)> ctx(spng_ctx_new(0), spng_ctx_free);
  if (ctx == nullptr) return std::unexpected(std::string("png: out of memory"));
  int rc = spng_set_png_buffer(ctx.get(), data.data(), data.size());
  spng_ihdr ihdr{};
  if (rc == 0) rc = spng_get_ihdr(ctx.get(), &ihdr);
  if (rc != 0) return std::unexpected(std::string("png: ") + spng_strerror(rc));
  if (auto limit = CheckPixelLimit(ihdr.width, ihdr.height); !limit.empty()) return std::unexpected(std::move(limit));
  Header h;
  h.format = Format::kPng;
  h.width = static_cast<int>(ihdr.width);
  h.height = static_cast<int>(ihdr.height);
  h.whole = ihdr.interlace_method != SPNG_INTERLACE_NONE;
  const int64_t pixelBytes = ihdr.bit_depth == 16 ? 8 : 4;
  // Scanlines (current and previous, as stored and as expanded) and our row.
  const int64_t rows = 4 * static_cast<int64_t>(h.width) * pixelBytes;
  h.decoderBytes = kDecoderFixed + rows + (h.whole ? static_cast<int64_t>(h.width) * h.height * pixelBytes : 0);
  return h;
}

// Bytes of one axis's weight tables for src positions onto dst ones.
int64_t axisBytes(int64_t src, int64_t dst) {
  const int64_t taps = 2 * src / dst + 4;
  return dst * taps * (4 + 16) + dst * 32;
}

}  // namespace

std::expected<Header, std::string> Probe(std::span<const uint8_t> data) {
  if (data.size() >= 2 && data[0] == 0xff && data[1] == 0xd8) return probeJpeg(data);
  if (data.size() >= sizeof kPngSignature && std::memcmp(data.data(), kPngSignature, sizeof kPngSignature) == 0) {
    return probePng(data);
  }
  return std::unexpected(std::string(kErrUnknownFormat));
}

int64_t EstimateScaleBytes(const Header& h, Rect out, OutputFormat format) {
  const int64_t sw = h.width, sh = h.height, dw = out.w, dh = out.h;
  const int64_t picture = 4 * dw * dh;  // the destination Image
  int64_t scaling;
  if (dw == sw && dh == sh) {
    scaling = picture + 16 * sw;  // read whole, one float row at a time
  } else {
    const int64_t ringRows = 2 * sh / dh + 4;
    scaling = 16 * (sw + 2 * sw / dw + 4) + axisBytes(sw, dw) + axisBytes(sh, dh) + 16 * dw * (ringRows + 1) + picture;
  }
  const int64_t decoding = h.decoderBytes + scaling;
  int64_t encoding = kEncoderFixed + picture + 48 * dw + kEncodedBytesPerPixel * dw * dh;
  // Measured peaks above the JPEG encoder's: libaom keeps several frame buffers and its
  // search state (about 12 MB and 11 bytes a pixel at speed 6), libwebp its YUV picture and
  // token buffers.
  if (format == OutputFormat::kAvif) encoding += (int64_t{16} << 20) + 12 * dw * dh;
  if (format == OutputFormat::kWebp) encoding += 8 * dw * dh;
  // The search for the WebP or AVIF setting as close as the JPEG holds the closeness
  // measure's picture of the source through every encode (12 bytes a pixel), and between
  // encodes its window planes and the decoded candidate (28 more).
  if (format != OutputFormat::kJpeg)
    encoding = std::max(encoding + 12 * dw * dh, kEncoderFixed + picture + 40 * dw * dh);
  return std::max(decoding, encoding);
}

}  // namespace davsite::imaging
