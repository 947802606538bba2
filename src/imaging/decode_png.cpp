// PNG decoding with libspng. Every colour type and bit depth is expanded by libspng to RGBA
// at 8 bits (16 for 16-bit files), with tRNS turned into alpha; the colour is then
// premultiplied at 16 bits. Non-interlaced files are decoded row by row; interlaced ones,
// whose rows arrive in seven passes, are decoded whole first.
#include <spng.h>

#include <cstring>
#include <vector>

#include "internal/row_source.h"

namespace davsite::imaging {

namespace {

std::string pngError(int code) { return std::string("png: ") + spng_strerror(code); }

class PngSource final : public RowSource {
 public:
  PngSource() : ctx_(spng_ctx_new(0)) {}
  ~PngSource() override {
    if (ctx_ != nullptr) spng_ctx_free(ctx_);
  }
  PngSource(const PngSource&) = delete;
  PngSource& operator=(const PngSource&) = delete;

  std::expected<void, std::string> open(std::span<const uint8_t> data) {
    if (ctx_ == nullptr) return std::unexpected(std::string("png: out of memory"));
    int rc = spng_set_png_buffer(ctx_, data.data(), data.size());
    spng_ihdr ihdr{};
    if (rc == 0) rc = spng_get_ihdr(ctx_, &ihdr);
    if (rc != 0) return std::unexpected(pngError(rc));
    if (auto limit = CheckPixelLimit(ihdr.width, ihdr.height); !limit.empty()) {
      return std::unexpected(std::move(limit));
    }
    width_ = static_cast<int>(ihdr.width);
    height_ = static_cast<int>(ihdr.height);
    wide_ = ihdr.bit_depth == 16;
    const int fmt = wide_ ? SPNG_FMT_RGBA16 : SPNG_FMT_RGBA8;
    row_.resize(static_cast<std::size_t>(width_) * (wide_ ? 8 : 4));
    if (ihdr.interlace_method == SPNG_INTERLACE_NONE) {
      rc = spng_decode_image(ctx_, nullptr, 0, fmt, SPNG_DECODE_TRNS | SPNG_DECODE_PROGRESSIVE);
      if (rc != 0) return std::unexpected(pngError(rc));
    } else {
      std::size_t size = 0;
      rc = spng_decoded_image_size(ctx_, fmt, &size);
      if (rc == 0) {
        whole_.resize(size);
        rc = spng_decode_image(ctx_, whole_.data(), size, fmt, SPNG_DECODE_TRNS);
      }
      if (rc != 0) return std::unexpected(pngError(rc));
    }
    return {};
  }

  std::expected<void, std::string> ReadRow(float* out) override {
    if (next_ >= height_) return std::unexpected(std::string("png: no more rows"));
    const uint8_t* row;
    if (whole_.empty()) {
      const int rc = spng_decode_row(ctx_, row_.data(), row_.size());
      // The last row reports the end of the image along with its pixels.
      if (rc != 0 && rc != SPNG_EOI) {
        next_ = height_;
        return std::unexpected(pngError(rc));
      }
      row = row_.data();
    } else {
      row = whole_.data() + static_cast<std::size_t>(next_) * row_.size();
    }
    ++next_;
    if (wide_) {
      premultiply16(row, out);
    } else {
      premultiply8(row, out);
    }
    return {};
  }

 private:
  void premultiply8(const uint8_t* in, float* out) const {
    for (int i = 0; i < width_; ++i) {
      const uint32_t a = in[4 * i + 3];
      for (int c = 0; c < 3; ++c) out[4 * i + c] = static_cast<float>(in[4 * i + c] * 0x101u * a / 0xff);
      out[4 * i + 3] = static_cast<float>(a * 0x101);
    }
  }

  void premultiply16(const uint8_t* in, float* out) const {
    for (int i = 0; i < width_; ++i) {
      uint16_t px[4];
      std::memcpy(px, in + 8 * i, sizeof px);  // host byte order
      const uint32_t a = px[3];
      for (int c = 0; c < 3; ++c) out[4 * i + c] = static_cast<float>(px[c] * a / 0xffff);
      out[4 * i + 3] = static_cast<float>(a);
    }
  }

  spng_ctx* ctx_;
  bool wide_ = false;
  std::vector<uint8_t> row_;    // one decoded row
  std::vector<uint8_t> whole_;  // the whole decoded image, for interlaced files
  int next_ = 0;
};

}  // namespace

RowSourceResult OpenPng(std::span<const uint8_t> data) {
  auto source = std::make_unique<PngSource>();
  if (auto opened = source->open(data); !opened) return std::unexpected(std::move(opened.error()));
  return source;
}

}  // namespace davsite::imaging
