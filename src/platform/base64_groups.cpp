#include "platform/base64_groups.h"

#include <array>
#include <cstdint>

#include "internal/base64_simd.h"

namespace davsite::platform {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::uint32_t kBad = 0xFF000000u;

// Four tables, one per position in a group of four characters, each holding the character's
// six bits already shifted into place in a 24-bit group; invalid characters set high bits.
struct DecodeTables {
  std::array<std::array<std::uint32_t, 256>, 4> t{};
  constexpr DecodeTables() {
    for (auto& table : t) table.fill(kBad);
    for (std::uint32_t i = 0; i < 64; ++i) {
      const auto c = static_cast<unsigned char>(kAlphabet[i]);
      t[0][c] = i << 18;
      t[1][c] = i << 12;
      t[2][c] = i << 6;
      t[3][c] = i;
    }
  }
};
constexpr DecodeTables kTables;

}  // namespace

bool DecodeBase64Groups(const unsigned char* in, std::size_t groups, char* out) {
  const auto& t = kTables.t;
  // Whole blocks with SIMD first; the rest, and any block it refused, one group at a time.
  const std::size_t fast = DecodeBase64Blocks(in, groups, out);
  in += fast * 4;
  groups -= fast;
  char* o = out + fast * 3;
  std::uint32_t bad = 0;
  for (std::size_t g = 0; g < groups; ++g, in += 4, o += 3) {
    const std::uint32_t v = t[0][in[0]] | t[1][in[1]] | t[2][in[2]] | t[3][in[3]];
    bad |= v;
    o[0] = static_cast<char>(v >> 16);
    o[1] = static_cast<char>(v >> 8);
    o[2] = static_cast<char>(v);
  }
  return (bad & kBad) == 0;
}

int DecodeBase64LastGroup(const unsigned char* in, char* out) {
  const int pad = in[3] != '=' ? 0 : in[2] == '=' ? 2 : 1;
  const auto& t = kTables.t;
  std::uint32_t v = t[0][in[0]] | t[1][in[1]];
  if (pad < 2) v |= t[2][in[2]];
  if (pad < 1) v |= t[3][in[3]];
  if (v & kBad) return -1;
  out[0] = static_cast<char>(v >> 16);
  if (pad < 2) out[1] = static_cast<char>(v >> 8);
  if (pad < 1) out[2] = static_cast<char>(v);
  return 3 - pad;
}

}  // namespace davsite::platform
