/*
 * Turns bytes into base64 text and back. The alphabet strings drive encoding, and the reverse
 * tables built from them at compile time drive decoding. Encode only wraps AppendEncoded, which
 * computes the exact length first and writes straight into the string's own buffer. Decode gathers
 * six bits per character in an accumulator, emits three bytes for a full group of four, and
 * settles a short last group after the loop.
 */
#include "platform/base64.h"

#include <array>

namespace davsite::platform::base64 {
namespace {

constexpr std::string_view kStd = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kURL = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

using Table = std::array<int8_t, 256>;

// Values 0 to 63 fit int8_t and leave -1 free to mark every byte outside the alphabet.
constexpr Table makeTable(std::string_view chars) {
  Table t{};
  for (auto& v : t) v = -1;
  for (size_t i = 0; i < chars.size(); ++i) t[static_cast<unsigned char>(chars[i])] = static_cast<int8_t>(i);
  return t;
}

constexpr Table kStdTable = makeTable(kStd);
constexpr Table kURLTable = makeTable(kURL);

error corrupt(size_t offset) { return Errorf("illegal base64 data at input byte {}", offset); }

}  // namespace

void AppendEncoded(std::string& out, std::string_view data, Alphabet alphabet, bool pad) {
  const std::string_view chars = alphabet == Alphabet::Standard ? kStd : kURL;
  const size_t n = data.size();
  const size_t rest = n % 3;
  // For 5 bytes, one full group gives 4 characters and rest is 2, which adds 4 with padding (8 in
  // all) or 3 without (7).
  const size_t length = n / 3 * 4 + (rest == 0 ? 0 : pad ? 4 : rest + 1);
  const size_t start = out.size();
  // The total is computed here: g++ 12's library passes the capacity, not the requested
  // size, to the callback.
  out.resize_and_overwrite(start + length, [&](char* buf, size_t) {
    char* o = buf + start;
    const auto* p = reinterpret_cast<const unsigned char*>(data.data());
    size_t i = 0;
    for (; i + 3 <= n; i += 3, o += 4) {
      const uint32_t v = (uint32_t{p[i]} << 16) | (uint32_t{p[i + 1]} << 8) | p[i + 2];
      o[0] = chars[v >> 18];
      o[1] = chars[(v >> 12) & 63];
      o[2] = chars[(v >> 6) & 63];
      o[3] = chars[v & 63];
    }
    if (rest > 0) {
      uint32_t v = uint32_t{p[i]} << 16;
      if (rest == 2) v |= uint32_t{p[i + 1]} << 8;
      *o++ = chars[v >> 18];
      *o++ = chars[(v >> 12) & 63];
      if (rest == 2) *o++ = chars[(v >> 6) & 63];
      if (pad) *o++ = '=';
      if (pad && rest == 1) *o++ = '=';
    }
    return start + length;
  });
}

std::string Encode(std::string_view data, Alphabet alphabet, bool pad) {
  std::string out;
  AppendEncoded(out, data, alphabet, pad);
  return out;
}

Result<std::string> Decode(std::string_view text, Alphabet alphabet, bool pad) {
  const Table& table = alphabet == Alphabet::Standard ? kStdTable : kURLTable;
  std::string out;
  out.reserve(text.size() / 4 * 3 + 3);
  uint32_t acc = 0;
  int have = 0;  // characters in the current group
  size_t padding = 0;
  size_t last_data = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '\r' || c == '\n') continue;
    if (c == '=') {
      // Padding can only follow two or three characters of a group; have is back at 0 after a full
      // one, so "=" there fails at once.
      if (!pad || have < 2) return std::unexpected(corrupt(i));
      ++padding;
      last_data = i;
      continue;
    }
    if (padding > 0) return std::unexpected(corrupt(i));
    const int8_t v = table[c];
    if (v < 0) return std::unexpected(corrupt(i));
    acc = (acc << 6) | static_cast<uint32_t>(v);
    if (++have == 4) {
      out.push_back(static_cast<char>((acc >> 16) & 0xFF));
      out.push_back(static_cast<char>((acc >> 8) & 0xFF));
      out.push_back(static_cast<char>(acc & 0xFF));
      acc = 0;
      have = 0;
    }
    last_data = i;
  }
  // One character carries 6 bits, too few for a byte.
  if (have == 1) return std::unexpected(corrupt(last_data));
  if (pad) {
    if ((have == 0 && padding != 0) || (have == 2 && padding != 2) || (have == 3 && padding != 1)) {
      return std::unexpected(corrupt(last_data));
    }
  }
  // Two characters hold 12 bits, of which the low 4 are dropped: "TQ" gives 19 * 64 + 16 = 1232,
  // and 1232 >> 4 is 77, "M". Three hold 18 bits, and the low 2 are dropped.
  if (have == 2) {
    out.push_back(static_cast<char>((acc >> 4) & 0xFF));
  } else if (have == 3) {
    out.push_back(static_cast<char>((acc >> 10) & 0xFF));
    out.push_back(static_cast<char>((acc >> 2) & 0xFF));
  }
  return out;
}

}  // namespace davsite::platform::base64
