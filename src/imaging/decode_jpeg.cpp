// JPEG decoding with the libjpeg API. libjpeg reports fatal errors through a callback that
// must not return; ours records the message and longjmps back to the call that began the
// failed step. Each such call is a small function holding no C++ objects, so the jump skips
// no destructor.
//
// Colour JPEGs are read as YCbCr and converted here, at 16 bits, with the JFIF equations;
// chroma is upsampled by replication (no smoothing) and the inverse DCT is the accurate
// integer one, so that results do not depend on libjpeg's SIMD shortcuts.
#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <vector>

#include <jpeglib.h>
#include <jerror.h>

#include "kernels.h"
#include "row_source.h"

namespace davsite::imaging {

namespace {

struct ErrorManager {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

[[noreturn]] void failJpeg(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, err->message);
  std::longjmp(err->jump, 1);
}

// Warnings are ignored except a premature end of the data: a truncated file is an error
// rather than a picture padded with grey.
void noteJpegMessage(j_common_ptr cinfo, int level) {
  if (level < 0 && cinfo->err->msg_code == JWRN_JPEG_EOF) failJpeg(cinfo);
}

enum class Layout { kYcc, kGrey, kRgb, kCmyk, kInvertedCmyk };

constexpr int kBatchRows = 16;

class JpegSource final : public RowSource {
 public:
  JpegSource() {
    cinfo_.err = jpeg_std_error(&err_.pub);
    err_.pub.error_exit = failJpeg;
    err_.pub.emit_message = noteJpegMessage;
    err_.message[0] = '\0';
  }
  ~JpegSource() override {
    if (created_) jpeg_destroy_decompress(&cinfo_);
  }
  JpegSource(const JpegSource&) = delete;
  JpegSource& operator=(const JpegSource&) = delete;

  // Reads the header and chooses the output colour space. Returns false on failure.
  bool readHeader(const uint8_t* data, std::size_t size) {
    if (setjmp(err_.jump)) return false;
    jpeg_create_decompress(&cinfo_);
    created_ = true;
    jpeg_mem_src(&cinfo_, data, static_cast<unsigned long>(size));
    if (jpeg_read_header(&cinfo_, TRUE) != JPEG_HEADER_OK) {
      std::snprintf(err_.message, sizeof err_.message, "no image in the data");
      return false;
    }
    switch (cinfo_.jpeg_color_space) {
      case JCS_GRAYSCALE:
        cinfo_.out_color_space = JCS_GRAYSCALE;
        layout_ = Layout::kGrey;
        break;
      case JCS_YCbCr:
        cinfo_.out_color_space = JCS_YCbCr;
        layout_ = Layout::kYcc;
        break;
      case JCS_CMYK:
      case JCS_YCCK:
        // libjpeg turns YCCK into CMYK. Adobe's writers store CMYK inverted (255 = no ink)
        // and mark their files; that is the usual case.
        cinfo_.out_color_space = JCS_CMYK;
        layout_ = cinfo_.saw_Adobe_marker ? Layout::kInvertedCmyk : Layout::kCmyk;
        break;
      default:
        cinfo_.out_color_space = JCS_RGB;
        layout_ = Layout::kRgb;
        break;
    }
    cinfo_.dct_method = JDCT_ISLOW;
    cinfo_.do_fancy_upsampling = FALSE;
    width_ = static_cast<int>(cinfo_.image_width);
    height_ = static_cast<int>(cinfo_.image_height);
    return true;
  }

  // Allocates libjpeg's buffers (for progressive files this decodes all scans).
  bool start() {
    if (setjmp(err_.jump)) return false;
    jpeg_start_decompress(&cinfo_);
    return true;
  }

  // Reads up to kBatchRows rows into batch_; returns the count, or -1 on failure.
  int readBatch() {
    if (setjmp(err_.jump)) return -1;
    JSAMPROW rows[kBatchRows];
    for (int i = 0; i < kBatchRows; ++i) rows[i] = batch_.data() + static_cast<std::size_t>(i) * rowBytes();
    const int want = std::min<int>(kBatchRows, height_ - static_cast<int>(cinfo_.output_scanline));
    return static_cast<int>(jpeg_read_scanlines(&cinfo_, rows, static_cast<JDIMENSION>(want)));
  }

  std::string error() const { return std::string("jpeg: ") + err_.message; }

  void allocate() { batch_.resize(static_cast<std::size_t>(kBatchRows) * rowBytes()); }

  std::expected<void, std::string> ReadRow(int32_t* out) override {
    if (failed_) return std::unexpected(error());
    if (next_ == count_) {
      const int got = readBatch();
      if (got <= 0) {
        failed_ = true;
        if (got == 0) std::snprintf(err_.message, sizeof err_.message, "no more rows");
        return std::unexpected(error());
      }
      count_ = got;
      next_ = 0;
    }
    convert(batch_.data() + static_cast<std::size_t>(next_++) * rowBytes(), out);
    return {};
  }

 private:
  std::size_t rowBytes() const {
    return static_cast<std::size_t>(width_) * static_cast<std::size_t>(cinfo_.out_color_components);
  }

  void convert(const uint8_t* in, int32_t* out) const {
    const int n = width_;
    switch (layout_) {
      case Layout::kYcc:
        YccToRgba16(in, n, out);
        return;
      case Layout::kGrey:
        for (int i = 0; i < n; ++i) {
          const int32_t v = in[i] * 0x101;
          out[4 * i] = out[4 * i + 1] = out[4 * i + 2] = v;
          out[4 * i + 3] = 0xffff;
        }
        return;
      case Layout::kRgb:
        for (int i = 0; i < n; ++i) {
          for (int c = 0; c < 3; ++c) out[4 * i + c] = in[3 * i + c] * 0x101;
          out[4 * i + 3] = 0xffff;
        }
        return;
      case Layout::kCmyk:
      case Layout::kInvertedCmyk:
        // With ink amounts c and k (0 = none) red is (1 - c)(1 - k), at 16 bits.
        for (int i = 0; i < n; ++i) {
          uint32_t s[4];
          for (int c = 0; c < 4; ++c) {
            const uint32_t v = in[4 * i + c];
            s[c] = (layout_ == Layout::kInvertedCmyk ? v : 255 - v) * 0x101;
          }
          for (int c = 0; c < 3; ++c) out[4 * i + c] = static_cast<int32_t>(s[c] * s[3] / 0xffff);
          out[4 * i + 3] = 0xffff;
        }
        return;
    }
  }

  jpeg_decompress_struct cinfo_{};
  ErrorManager err_{};
  bool created_ = false;
  bool failed_ = false;
  Layout layout_ = Layout::kRgb;
  std::vector<uint8_t> batch_;
  int count_ = 0;
  int next_ = 0;
};

}  // namespace

RowSourceResult OpenJpeg(std::span<const uint8_t> data) {
  auto source = std::make_unique<JpegSource>();
  if (!source->readHeader(data.data(), data.size())) return std::unexpected(source->error());
  if (auto limit = CheckPixelLimit(source->width(), source->height()); !limit.empty()) {
    return std::unexpected(std::move(limit));
  }
  if (!source->start()) return std::unexpected(source->error());
  source->allocate();
  return source;
}

}  // namespace davsite::imaging
