/*
 * Negotiate turns an "Accept-Encoding" value into one coding: parseAccept collects the weights
 * into a Weights, and those of the codings on offer are then compared. Compress and Decompress are
 * the two directions of the codecs, brotli through its own library and gzip through libdeflate,
 * and both report failure through their Result. An entity tag is the formatted fingerprint of the
 * identity bytes, and the tag of a coded form is derived from that text alone, so the coded bytes
 * are not needed for it. No state is kept between calls.
 */
#include "http/coding.h"

#include <array>

#include <brotli/decode.h>
#include <brotli/encode.h>
#include <fmt/core.h>
#include <libdeflate.h>

#include "platform/strings.h"

namespace davsite::platform::http {
namespace {

// Parses a weight: "0" to "1" with at most three decimals.
std::optional<double> parseWeight(std::string_view s) {
  // Five characters is the longest form accepted, as in "0.125", so this length test is what caps
  // the decimals at three.
  if (s.empty() || s.size() > 5 || (s[0] != '0' && s[0] != '1')) return std::nullopt;
  double value = s[0] - '0';
  if (s.size() == 1) return value;
  if (s[1] != '.') return std::nullopt;
  double scale = 0.1;
  for (char c : s.substr(2)) {
    if (c < '0' || c > '9') return std::nullopt;
    // Each digit adds its place value: "0.75" gives 0 + 7 * 0.1 + 5 * 0.01. For "1." the loop has
    // nothing to do and the value stays 1.
    value += (c - '0') * scale;
    scale /= 10;
  }
  // A leading 1 passes the first test, so "1.5" is caught only here, while "1.000" stays 1.
  if (value > 1) return std::nullopt;
  return value;
}

// The weight of one coding: as listed, else through "*", else not given.
struct Weights {
  // Unset is not the same as 0: "br;q=0, *" refuses brotli, while an unset br takes the weight of
  // "*".
  std::optional<double> br, gzip, identity, any;
};

Weights parseAccept(std::string_view accept) {
  Weights w;
  for (std::string_view element : Split(accept, ',')) {
    const auto semi = element.find(';');
    const std::string_view name = TrimBlanks(element.substr(0, semi));
    if (name.empty()) continue;
    double q = 1;
    bool valid = true;
    if (semi != std::string_view::npos) {
      for (std::string_view param : Split(element.substr(semi + 1), ';')) {
        param = TrimBlanks(param);
        const auto eq = param.find('=');
        if (eq == std::string_view::npos || !EqualFold(TrimBlanks(param.substr(0, eq)), "q")) continue;
        const auto parsed = parseWeight(TrimBlanks(param.substr(eq + 1)));
        // One bad q drops the whole element: "br;q=x, gzip" leaves br unset instead of giving it
        // the default 1. Parameters other than q leave the weight alone.
        if (!parsed) valid = false;
        else q = *parsed;
      }
    }
    if (!valid) continue;
    // A coding listed twice keeps its last valid weight, and names not tested here are dropped.
    if (EqualFold(name, "br")) w.br = q;
    else if (EqualFold(name, "gzip") || EqualFold(name, "x-gzip")) w.gzip = q;
    else if (EqualFold(name, "identity")) w.identity = q;
    else if (name == "*") w.any = q;
  }
  return w;
}

}  // namespace

std::string_view CodingName(Coding c) {
  switch (c) {
    case Coding::Gzip: return "gzip";
    case Coding::Brotli: return "br";
    case Coding::Identity: break;
  }
  return "";
}

Coding Negotiate(std::optional<std::string_view> accept, Offer offer) {
  if (!accept) return Coding::Identity;
  const Weights w = parseAccept(*accept);
  // With both on offer, "gzip;q=0.5, *;q=0.8" gives br 0.8 through "*" and gzip 0.5, so Brotli is
  // returned. A coding not on offer counts as 0, just like a refused one.
  const double br = offer.br ? w.br.value_or(w.any.value_or(0)) : 0;
  const double gzip = offer.gzip ? w.gzip.value_or(w.any.value_or(0)) : 0;
  // Identity only competes when its weight was given; otherwise it comes last.
  const std::optional<double> identity = w.identity ? w.identity : w.any;
  const double best = std::max(br, gzip);
  if (best <= 0) return Coding::Identity;
  // The comparison is strict so that a tie goes to the compressed form: "identity, gzip" gives
  // Gzip, "identity, gzip;q=0.5" gives Identity.
  if (identity && *identity > best) return Coding::Identity;
  return br >= gzip ? Coding::Brotli : Coding::Gzip;
}

bool Compressible(std::string_view content_type) {
  // Parameters are cut off and case is folded before the tests: "Text/HTML; charset=utf-8" is
  // judged as "text/html".
  std::string type(TrimBlanks(content_type.substr(0, content_type.find(';'))));
  for (char& c : type) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (type.starts_with("text/")) return true;
  if (type.ends_with("+json") || type.ends_with("+xml")) return true;  // image/svg+xml too
  return type == "application/json" || type == "application/javascript" || type == "application/xml";
}

Result<std::string> Compress(Coding c, std::string_view data, const Effort& effort) {
  switch (c) {
    case Coding::Identity: return std::string(data);
    case Coding::Brotli: {
      // The buffer has the worst-case size from the start. The bound function returns 0 when that
      // size would overflow, which the out.empty() test turns into an error. size goes in as the
      // room available and comes back as the bytes written.
      std::string out(BrotliEncoderMaxCompressedSize(data.size()), '\0');
      std::size_t size = out.size();
      if (out.empty() || BrotliEncoderCompress(effort.brotliQuality, effort.brotliWindow, BROTLI_MODE_TEXT, data.size(),
                                               reinterpret_cast<const uint8_t*>(data.data()), &size,
                                               reinterpret_cast<uint8_t*>(out.data())) != BROTLI_TRUE) {
        return std::unexpected(New("brotli: compression failed"));
      }
      out.resize(size);
      return out;
    }
    case Coding::Gzip: {
      libdeflate_compressor* z = libdeflate_alloc_compressor(effort.gzipLevel);
      if (z == nullptr) return std::unexpected(New("gzip: no compressor"));
      std::string out(libdeflate_gzip_compress_bound(z, data.size()), '\0');
      const std::size_t size = libdeflate_gzip_compress(z, data.data(), data.size(), out.data(), out.size());
      // Freed before size is examined, so that the failure return releases the compressor too.
      libdeflate_free_compressor(z);
      if (size == 0) return std::unexpected(New("gzip: compression failed"));
      out.resize(size);
      return out;
    }
  }
  return std::unexpected(New("unknown coding"));
}

Result<std::string> Decompress(Coding c, std::string_view data, std::size_t maxBytes) {
  switch (c) {
    case Coding::Identity: return std::string(data);
    case Coding::Brotli: {
      BrotliDecoderState* s = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
      if (s == nullptr) return std::unexpected(New("brotli: no decoder"));
      std::string out;
      const auto* in = reinterpret_cast<const uint8_t*>(data.data());
      std::size_t in_left = data.size();
      // This starting value lets the loop run at least once. All input is given at the outset, so
      // a call for more input means truncated data; it ends the loop and counts as failure. The
      // output can pass maxBytes by one buffer at most before the loop stops.
      BrotliDecoderResult res = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
      while (res == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT && out.size() <= maxBytes) {
        std::array<uint8_t, 16384> buf;
        uint8_t* next = buf.data();
        std::size_t avail = buf.size();
        res = BrotliDecoderDecompressStream(s, &in_left, &in, &avail, &next, nullptr);
        out.append(reinterpret_cast<const char*>(buf.data()), buf.size() - avail);
      }
      BrotliDecoderDestroyInstance(s);
      // Bytes left over after the end of the stream are an error as well.
      if (res != BROTLI_DECODER_RESULT_SUCCESS || in_left != 0 || out.size() > maxBytes) {
        return std::unexpected(New("brotli: malformed data"));
      }
      return out;
    }
    case Coding::Gzip: {
      libdeflate_decompressor* z = libdeflate_alloc_decompressor();
      if (z == nullptr) return std::unexpected(New("gzip: no decompressor"));
      // The output size is guessed and each retry decodes from the beginning into a buffer twice
      // as large: 10000 bytes of input start with 40000 of output, then 80000, and so on up to
      // maxBytes.
      std::string out(std::min<std::size_t>(maxBytes, std::max<std::size_t>(4 * data.size(), 4096)), '\0');
      std::size_t size = 0;
      libdeflate_result res;
      while (true) {
        res = libdeflate_gzip_decompress(z, data.data(), data.size(), out.data(), out.size(), &size);
        // Once the buffer has maxBytes, lack of space ends the loop too and is reported below as
        // an error.
        if (res != LIBDEFLATE_INSUFFICIENT_SPACE || out.size() >= maxBytes) break;
        out.resize(std::min(maxBytes, out.size() * 2));
      }
      libdeflate_free_decompressor(z);
      if (res != LIBDEFLATE_SUCCESS) return std::unexpected(New("gzip: malformed data"));
      out.resize(size);
      return out;
    }
  }
  return std::unexpected(New("unknown coding"));
}

std::string ETagOf(std::string_view identity) { return ETagOf(Fingerprint::Of({identity})); }

// Both halves are padded with zeros, so a small value still fills its 16 digits and the halves
// cannot run into each other.
std::string ETagOf(const Fingerprint& f) { return fmt::format("\"{:016x}{:016x}\"", f.hi, f.lo); }

std::string CodedETag(std::string_view identityTag, Coding c) {
  // Fewer than two characters cannot hold both quotes, so such a tag is returned unchanged; in
  // particular an empty tag stays empty.
  if (c == Coding::Identity || identityTag.size() < 2) return std::string(identityTag);
  std::string tag(identityTag.substr(0, identityTag.size() - 1));
  tag += c == Coding::Brotli ? "-br\"" : "-gz\"";
  return tag;
}

}  // namespace davsite::platform::http
