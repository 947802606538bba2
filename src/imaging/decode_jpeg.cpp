// JPEG decoding with the libjpeg API. libjpeg reports fatal errors through a callback that
// must not return; ours records the message and longjmps back to the call that began the
// failed step. Each such call is a small function holding no C++ objects, so the jump skips
// no destructor.
//
// Colour JPEGs are read as YCbCr and converted here, at 16 bits, with the JFIF equations;
// chroma is upsampled by replication (no smoothing) and the inverse DCT is the accurate
// integer one, so that results do not depend on libjpeg's SIMD shortcuts. Where the
// chroma sampling divides the luma sampling evenly (4:2:0, 4:2:2, 4:4:4, ...), libjpeg
// hands out its planes as they are ("raw data") and the replication happens here too,
// which spares libjpeg's unvectorised YCbCr output path. A picture wanted at a third of its
// size or less is decoded by a reduced inverse DCT (scale_num / 8, see ShrinkEighths) to a
// size still well above the wanted one, which the caller then resamples.
//
// A decode is bounded in work, not only in memory: a progressive file may repeat scans
// without end (each one a pass over every coefficient of the picture), so more than
// kMaxScans scans are refused, and a decode still running at the deadline of the thread
// that opened it (platform/deadline.h) stops there. Both are checked by libjpeg's progress
// monitor, which it calls for every row group of every scan.
#include <array>
#include <chrono>
#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <vector>

#include <jerror.h>
#include <jpeglib.h>

#include "imaging/fit.h"
#include "internal/decode.h"
#include "internal/jpeg_error.h"
#include "internal/kernels.h"
#include "internal/row_source.h"
#include "platform/deadline.h"

namespace davsite::imaging {

namespace {

// Warnings are ignored except a premature end of the data: a truncated file is an error
// rather than a picture padded with grey.
void noteJpegMessage(j_common_ptr cinfo, int level) {
  if (level < 0 && cinfo->err->msg_code == JWRN_JPEG_EOF) failJpeg(cinfo);
}

constexpr const char* kErrTooManyScans = "more scans than the limit";
constexpr const char* kErrDecodeDeadline = "decoding stopped at the deadline";

// Ends the current libjpeg call with the message why, as a fatal error does.
[[noreturn]] void stopDecode(j_common_ptr cinfo, const char* why) {
  auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
  std::snprintf(err->message, sizeof err->message, "%s", why);
  std::longjmp(err->jump, 1);
}

// The progress monitor of one decode: refuses a scan beyond kMaxScans and work past the
// deadline. pub comes first, so libjpeg's pointer to it is a pointer to the monitor.
struct DecodeWatch {
  jpeg_progress_mgr pub{};
  std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
};

void watchDecode(j_common_ptr cinfo) {
  const auto* watch = reinterpret_cast<const DecodeWatch*>(cinfo->progress);
  const auto* dinfo = reinterpret_cast<j_decompress_ptr>(cinfo);
  if (dinfo->input_scan_number > kMaxScans) stopDecode(cinfo, kErrTooManyScans);
  if (watch->deadline != std::chrono::steady_clock::time_point::max() &&
      std::chrono::steady_clock::now() >= watch->deadline) {
    stopDecode(cinfo, kErrDecodeDeadline);
  }
}

enum class Layout { kYccPlanar, kYcc, kGrey, kRgb, kCmyk, kInvertedCmyk };

constexpr int kBatchRows = 16;

class JpegSource final : public RowSource {
 public:
  JpegSource() {
    cinfo_.err = jpeg_std_error(&err_.pub);
    err_.pub.error_exit = failJpeg;
    err_.pub.emit_message = noteJpegMessage;
    err_.message[0] = '\0';
    watch_.pub.progress_monitor = watchDecode;
    watch_.deadline = platform::CurrentDeadline();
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
    cinfo_.progress = &watch_.pub;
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
        layout_ = evenSampling() ? Layout::kYccPlanar : Layout::kYcc;
        cinfo_.raw_data_out = layout_ == Layout::kYccPlanar ? TRUE : FALSE;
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

  // Returns true when luma has the largest sampling factors and each chroma factor
  // divides them.
  bool evenSampling() const {
    if (cinfo_.num_components != 3) return false;
    const jpeg_component_info* c = cinfo_.comp_info;
    const int h = c[0].h_samp_factor;
    const int v = c[0].v_samp_factor;
    for (int i = 1; i < 3; ++i) {
      if (c[i].h_samp_factor <= 0 || c[i].v_samp_factor <= 0) return false;
      if (h % c[i].h_samp_factor != 0 || v % c[i].v_samp_factor != 0) return false;
    }
    return true;
  }

  // Has the inverse DCT shrink the picture to eighths/8 of its size (rounded up).
  void shrink(int eighths) {
    shrink_ = eighths;
    cinfo_.scale_num = static_cast<unsigned int>(eighths);
    cinfo_.scale_denom = 8;
  }

  // Allocates libjpeg's buffers (for progressive files this decodes all scans).
  bool start() {
    if (setjmp(err_.jump)) return false;
    jpeg_start_decompress(&cinfo_);
    pictureWidth_ = width_;
    pictureHeight_ = height_;
    width_ = static_cast<int>(cinfo_.output_width);
    height_ = static_cast<int>(cinfo_.output_height);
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

  // Reads one row group of raw planes; returns the luma rows read, or -1 on failure.
  int readPlanes() {
    if (setjmp(err_.jump)) return -1;
    JSAMPARRAY planes[3] = {plane_rows_[0].data(), plane_rows_[1].data(), plane_rows_[2].data()};
    const auto lines = static_cast<JDIMENSION>(cinfo_.max_v_samp_factor * cinfo_.min_DCT_scaled_size);
    return static_cast<int>(jpeg_read_raw_data(&cinfo_, planes, lines));
  }

  void allocate() {
    if (layout_ != Layout::kYccPlanar) {
      batch_.resize(static_cast<std::size_t>(kBatchRows) * rowBytes());
      return;
    }
    for (int c = 0; c < 3; ++c) {
      const jpeg_component_info& comp = cinfo_.comp_info[c];
      const std::size_t stride = static_cast<std::size_t>(comp.width_in_blocks) * comp.DCT_scaled_size;
      const int rows = comp.v_samp_factor * comp.DCT_scaled_size;
      plane_[c].resize(stride * rows);
      plane_rows_[c].resize(rows);
      for (int r = 0; r < rows; ++r) plane_rows_[c][r] = plane_[c].data() + stride * r;
      // Shrunk on load, chroma may be given a larger inverse DCT than luma, and then needs
      // less replication or none; a block holds DCT_scaled_size samples a side.
      const jpeg_component_info& luma = cinfo_.comp_info[0];
      h_factor_[c] = (luma.h_samp_factor * luma.DCT_scaled_size) / (comp.h_samp_factor * comp.DCT_scaled_size);
      v_factor_[c] = (luma.v_samp_factor * luma.DCT_scaled_size) / (comp.v_samp_factor * comp.DCT_scaled_size);
      if (c > 0) full_[c].resize(static_cast<std::size_t>(width_) + h_factor_[c]);
    }
  }

  std::expected<void, std::string> ReadRow(float* out) override {
    if (failed_) return std::unexpected(error());
    if (layout_ == Layout::kYccPlanar) return readPlanarRow(out);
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
  std::expected<void, std::string> readPlanarRow(float* out) {
    if (next_ == count_) {
      const int got = readPlanes();
      if (got <= 0) {
        failed_ = true;
        if (got == 0) std::snprintf(err_.message, sizeof err_.message, "no more rows");
        return std::unexpected(error());
      }
      count_ = std::min(got, height_ - rows_done_);
      rows_done_ += count_;
      next_ = 0;
      expanded_.fill(-1);
    }
    const int r = next_++;
    const uint8_t* chroma[3] = {nullptr, nullptr, nullptr};
    for (int c = 1; c < 3; ++c) {
      const uint8_t* src = plane_rows_[c][r / v_factor_[c]];
      if (h_factor_[c] == 1) {
        chroma[c] = src;
        continue;
      }
      // Two luma rows share a chroma row in 4:2:0: expand it once. Each plane keeps its
      // own count, since Cb and Cr may be sampled at different rates.
      if (expanded_[c] != r / v_factor_[c]) {
        ExpandRow(src, h_factor_[c], width_, full_[c].data());
        expanded_[c] = r / v_factor_[c];
      }
      chroma[c] = full_[c].data();
    }
    YccPlanarToRgba16(plane_rows_[0][r], chroma[1], chroma[2], width_, out);
    return {};
  }

  std::size_t rowBytes() const {
    return static_cast<std::size_t>(width_) * static_cast<std::size_t>(cinfo_.out_color_components);
  }

  void convert(const uint8_t* in, float* out) const {
    const int n = width_;
    switch (layout_) {
      case Layout::kYcc: YccToRgba16(in, n, out); return;
      case Layout::kYccPlanar: return;
      case Layout::kGrey:
        for (int i = 0; i < n; ++i) {
          const auto v = static_cast<float>(in[i] * 0x101);
          out[4 * i] = out[4 * i + 1] = out[4 * i + 2] = v;
          out[4 * i + 3] = 65535.0f;
        }
        return;
      case Layout::kRgb:
        for (int i = 0; i < n; ++i) {
          for (int c = 0; c < 3; ++c) out[4 * i + c] = static_cast<float>(in[3 * i + c] * 0x101);
          out[4 * i + 3] = 65535.0f;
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
          for (int c = 0; c < 3; ++c) out[4 * i + c] = static_cast<float>(s[c] * s[3] / 0xffff);
          out[4 * i + 3] = 65535.0f;
        }
        return;
    }
  }

  jpeg_decompress_struct cinfo_{};
  ErrorManager err_{};
  DecodeWatch watch_;
  bool created_ = false;
  bool failed_ = false;
  Layout layout_ = Layout::kRgb;
  std::vector<uint8_t> batch_;     // interleaved rows (all but the planar layout)
  std::vector<uint8_t> plane_[3];  // planar layout: one row group per component
  std::vector<JSAMPROW> plane_rows_[3];
  std::vector<uint8_t> full_[3];  // chroma rows repeated to the full width
  int h_factor_[3] = {1, 1, 1};   // luma samples per component sample
  int v_factor_[3] = {1, 1, 1};
  std::array<int, 3> expanded_{-1, -1, -1};  // per plane, the chroma row held in full_, within the row group
  int rows_done_ = 0;
  int count_ = 0;
  int next_ = 0;
};

}  // namespace

RowSourceResult OpenJpeg(std::span<const uint8_t> data, Wanted wanted) {
  auto source = std::make_unique<JpegSource>();
  if (!source->readHeader(data.data(), data.size())) return std::unexpected(source->error());
  if (auto limit = CheckPixelLimit(source->width(), source->height()); !limit.empty()) {
    return std::unexpected(std::move(limit));
  }
  const Rect fit = calculateFit(source->width(), source->height(), wanted.width, wanted.height);
  source->shrink(ShrinkEighths(source->width(), source->height(), fit));
  if (!source->start()) return std::unexpected(source->error());
  source->allocate();
  return source;
}

}  // namespace davsite::imaging
