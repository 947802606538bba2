#include "internal/base64_simd.h"

#include <immintrin.h>

namespace davsite::platform {
namespace {

// Decodes one 32-character block to 24 bytes (32 bytes stored); false when the block holds
// a character outside the alphabet, and then nothing is stored. Classifies characters by
// their nibbles (the two look-up tables flag every byte outside the alphabet), shifts each
// to its 6-bit value, and packs four 6-bit values into three bytes with two multiply-adds
// and two shuffles.
__attribute__((target("avx2"), always_inline)) inline bool block(const unsigned char* src, char* dst) {
  const __m256i lut_lo =
      _mm256_setr_epi8(0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x13, 0x1A, 0x1B, 0x1B, 0x1B, 0x1A,
                       0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x13, 0x1A, 0x1B, 0x1B, 0x1B, 0x1A);
  const __m256i lut_hi =
      _mm256_setr_epi8(0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10,
                       0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10);
  const __m256i lut_roll = _mm256_setr_epi8(0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0, 0, 16, 19, 4, -65,
                                            -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0);
  const __m256i mask_2f = _mm256_set1_epi8(0x2f);
  const __m256i pack_ab = _mm256_set1_epi32(0x01400140);
  const __m256i pack_abcd = _mm256_set1_epi32(0x00011000);
  const __m256i order = _mm256_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1, 2, 1, 0, 6, 5, 4, 10,
                                         9, 8, 14, 13, 12, -1, -1, -1, -1);
  const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 7, 7);
  __m256i s = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src));
  const __m256i hi_nibbles = _mm256_and_si256(_mm256_srli_epi32(s, 4), mask_2f);
  const __m256i lo_nibbles = _mm256_and_si256(s, mask_2f);
  const __m256i hi = _mm256_shuffle_epi8(lut_hi, hi_nibbles);
  const __m256i lo = _mm256_shuffle_epi8(lut_lo, lo_nibbles);
  if (!_mm256_testz_si256(lo, hi)) return false;
  const __m256i eq_2f = _mm256_cmpeq_epi8(s, mask_2f);
  s = _mm256_add_epi8(s, _mm256_shuffle_epi8(lut_roll, _mm256_add_epi8(eq_2f, hi_nibbles)));
  __m256i o = _mm256_madd_epi16(_mm256_maddubs_epi16(s, pack_ab), pack_abcd);
  o = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(o, order), lanes);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst), o);
  return true;
}

__attribute__((target("avx2"))) std::size_t decodeAVX2(const unsigned char* in, std::size_t groups, char* out) {
  std::size_t done = 0;
  // Four blocks at a time while the last one's store stays inside the output; the stores
  // overlap forward only, so a refused block leaves the earlier output intact.
  while (groups - done >= 35) {
    const unsigned char* src = in + done * 4;
    char* dst = out + done * 3;
    if (!block(src, dst)) return done;
    if (!block(src + 32, dst + 24)) return done + 8;
    if (!block(src + 64, dst + 48)) return done + 16;
    if (!block(src + 96, dst + 72)) return done + 24;
    done += 32;
  }
  while (groups - done >= 11) {
    if (!block(in + done * 4, out + done * 3)) break;
    done += 8;
  }
  return done;
}

}  // namespace

std::size_t DecodeBase64Blocks(const unsigned char* in, std::size_t groups, char* out) {
  static const bool avx2 = __builtin_cpu_supports("avx2");
  return avx2 ? decodeAVX2(in, groups, out) : 0;
}

}  // namespace davsite::platform
