// JPEG encoding with the libjpeg API into a std::string that starts at 1024 bytes and
// doubles when full. Fatal libjpeg errors longjmp back to encode(), which holds no C++
// objects, so the jump skips no destructor.
#include "imaging/encode_jpeg.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>
#include "internal/jpeg_error.h"

namespace davsite::imaging {

namespace {

constexpr std::size_t kInitialCapacity = 1024;

void ignoreJpegMessage(j_common_ptr, int) {}

// Destination manager writing into a string; libjpeg sees the string's spare room.
struct StringDestination {
  jpeg_destination_mgr pub;
  std::string* out;
};

void initDestination(j_compress_ptr cinfo) {
  auto* dest = reinterpret_cast<StringDestination*>(cinfo->dest);
  dest->out->resize(kInitialCapacity);
  dest->pub.next_output_byte = reinterpret_cast<JOCTET*>(dest->out->data());
  dest->pub.free_in_buffer = dest->out->size();
}

// Called when the buffer is full (free_in_buffer is 0): doubles it.
boolean growDestination(j_compress_ptr cinfo) {
  auto* dest = reinterpret_cast<StringDestination*>(cinfo->dest);
  const std::size_t used = dest->out->size();
  dest->out->resize(used * 2);
  dest->pub.next_output_byte = reinterpret_cast<JOCTET*>(dest->out->data()) + used;
  dest->pub.free_in_buffer = dest->out->size() - used;
  return TRUE;
}

void termDestination(j_compress_ptr cinfo) {
  auto* dest = reinterpret_cast<StringDestination*>(cinfo->dest);
  dest->out->resize(dest->out->size() - dest->pub.free_in_buffer);
}

// Runs the whole compression; returns false with err->message set on failure.
bool encode(jpeg_compress_struct* cinfo, ErrorManager* err, StringDestination* dest, const Image& img, int quality) {
  if (setjmp(err->jump)) return false;
  jpeg_create_compress(cinfo);
  cinfo->dest = &dest->pub;
  cinfo->image_width = static_cast<JDIMENSION>(img.width());
  cinfo->image_height = static_cast<JDIMENSION>(img.height());
  // Premultiplied RGBA read in place; the fourth byte is skipped.
  cinfo->input_components = 4;
  cinfo->in_color_space = JCS_EXT_RGBX;
  jpeg_set_defaults(cinfo);
  jpeg_set_colorspace(cinfo, JCS_YCbCr);
  cinfo->comp_info[0].h_samp_factor = 2;
  cinfo->comp_info[0].v_samp_factor = 2;
  for (int c = 1; c < 3; ++c) {
    cinfo->comp_info[c].h_samp_factor = 1;
    cinfo->comp_info[c].v_samp_factor = 1;
  }
  // force_baseline keeps every table entry within 1..255.
  jpeg_set_quality(cinfo, quality, TRUE);
  // Huffman tables made for this picture: the same pixels in fewer bytes, for one more pass
  // over the coefficients.
  cinfo->optimize_coding = TRUE;
  cinfo->dct_method = JDCT_ISLOW;
  jpeg_start_compress(cinfo, TRUE);
  while (cinfo->next_scanline < cinfo->image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(img.row(static_cast<int>(cinfo->next_scanline)));
    jpeg_write_scanlines(cinfo, &row, 1);
  }
  jpeg_finish_compress(cinfo);
  return true;
}

}  // namespace

std::expected<std::string, std::string> EncodeJPEG(const Image& img, int64_t quality) {
  if (img.width() >= 65536 || img.height() >= 65536) {
    return std::unexpected(std::string(kErrTooLargeToEncode));
  }
  const int q = static_cast<int>(std::clamp<int64_t>(quality, 1, 100));

  std::string out;
  jpeg_compress_struct cinfo{};
  ErrorManager err{};
  cinfo.err = jpeg_std_error(&err.pub);
  err.pub.error_exit = failJpeg;
  err.pub.emit_message = ignoreJpegMessage;
  StringDestination dest{};
  dest.pub.init_destination = initDestination;
  dest.pub.empty_output_buffer = growDestination;
  dest.pub.term_destination = termDestination;
  dest.out = &out;

  const bool ok = encode(&cinfo, &err, &dest, img, q);
  jpeg_destroy_compress(&cinfo);
  if (!ok) return std::unexpected(std::string("jpeg: ") + err.message);
  return out;
}

}  // namespace davsite::imaging
