// The FNV-1 hash with 128-bit state (multiply by the 128-bit FNV prime, then xor the byte;
// not FNV-1a).
//
// Thread-safety: a Hash128 is a plain value; use one per thread.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace davsite::platform::fnv {

class Hash128 {
 public:
  // Feeds bytes into the hash.
  void Write(std::string_view data);
  // Feeds v as 8 bytes, little-endian two's complement.
  void WriteInt64LE(std::int64_t v);
  // Returns the 16-byte digest, most significant byte first.
  std::array<unsigned char, 16> Sum() const;

  // The running state, to resume hashing later from a saved point.
  struct State {
    std::uint64_t hi, lo;
    bool operator==(const State&) const = default;
  };
  State Save() const { return {hi_, lo_}; }
  static Hash128 Resume(State s) {
    Hash128 h;
    h.hi_ = s.hi;
    h.lo_ = s.lo;
    return h;
  }

 private:
  // The state, high and low halves, starting at the 128-bit offset basis.
  std::uint64_t hi_ = 0x6c62272e07bb0142ULL;
  std::uint64_t lo_ = 0x62b821756295c58dULL;
};

}  // namespace davsite::platform::fnv
