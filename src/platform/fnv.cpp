/*
 * Runs the hash on one 128-bit integer, joined from the two stored halves on entry and split again
 * at the end, so feeding data in several pieces gives the same digest as feeding it at once.
 */
#include "platform/fnv.h"

namespace davsite::platform::fnv {
namespace {
__extension__ typedef unsigned __int128 uint128;
}  // namespace

void Hash128::Write(std::string_view data) {
  // The prime is 2^88 + 315: a shift and a small multiply per byte.
  uint128 s = (static_cast<uint128>(hi_) << 64) | lo_;
  for (const char c : data) {
    // Unsigned overflow drops the bits above 128, which is the modulo 2^128 the hash needs.
    s = (s << 88) + s * 315u;
    s ^= static_cast<unsigned char>(c);
  }
  hi_ = static_cast<std::uint64_t>(s >> 64);
  lo_ = static_cast<std::uint64_t>(s);
}

void Hash128::WriteInt64LE(std::int64_t v) {
  char bytes[8];
  auto u = static_cast<std::uint64_t>(v);
  for (char& b : bytes) {
    b = static_cast<char>(u & 0xFF);
    u >>= 8;
  }
  Write(std::string_view(bytes, 8));
}

std::array<unsigned char, 16> Hash128::Sum() const {
  std::array<unsigned char, 16> out{};
  uint128 s = (static_cast<uint128>(hi_) << 64) | lo_;
  for (int i = 15; i >= 0; --i) {
    out[static_cast<size_t>(i)] = static_cast<unsigned char>(s & 0xFF);
    s >>= 8;
  }
  return out;
}

}  // namespace davsite::platform::fnv
