// Content codings of HTTP answers: choosing one from a request's "Accept-Encoding",
// compressing and decompressing with it, which media types are worth compressing, and the
// entity tags of a body's coded forms.
//
// This part has no dependency on the server, so that the build-time tool that compresses
// the embedded files uses exactly the codecs, levels and tags the server does.
//
// Thread-safety: every function is safe to call from many threads at once.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/errors.h"
#include "platform/memo.h"

namespace davsite::platform::http {

enum class Coding { Identity, Gzip, Brotli };

// Returns the coding's name as written in "Content-Encoding" ("" for Identity, "gzip", "br").
std::string_view CodingName(Coding c);

// Returns the coding to answer with for the "Accept-Encoding" value `accept` (nullopt when
// the request had no such header: identity then). Each listed coding carries its weight
// (q, default 1; "*" stands for every coding not listed); br and gzip are considered when
// their weight is above 0 and the highest weight wins, br before gzip before an identity
// of the same weight. Identity not listed (nor through "*") is acceptable below every
// other coding; when nothing is acceptable at all the answer is identity anyway (a 406
// would help nobody). Names are compared ignoring case; "x-gzip" is gzip; an element with
// a malformed weight is ignored. Only the codings `offer` names are considered.
struct Offer {
  bool br = true;
  bool gzip = true;
};
Coding Negotiate(std::optional<std::string_view> accept, Offer offer = {});

// Returns true iff a body of this content type is worth compressing: text, JSON,
// JavaScript, XML and SVG. Images, fonts and archives are compressed already.
bool Compressible(std::string_view content_type);

// Bodies below this size are sent as they are: the coding's framing would eat the gain.
inline constexpr std::size_t kMinCompressBytes = 1024;

// Compression effort: the highest for bytes compressed once at build time, a lighter one
// for answers compressed while serving (each is compressed once and then remembered).
struct Effort {
  int brotliQuality;  // 0..11
  int brotliWindow;   // log2 of the window, 10..24
  int gzipLevel;      // libdeflate level, 1..12
};
inline constexpr Effort kBuildEffort{11, 24, 12};
inline constexpr Effort kServeEffort{5, 22, 6};

// Returns data compressed with coding c (Identity: data unchanged).
Result<std::string> Compress(Coding c, std::string_view data, const Effort& effort);
// Returns the bytes that data, coded with c, stands for; fails on malformed data or past
// maxBytes of output.
Result<std::string> Decompress(Coding c, std::string_view data, std::size_t maxBytes = std::size_t{64} << 20);

// Returns the strong entity tag of a body, quoted: a 128-bit fingerprint of its bytes.
std::string ETagOf(std::string_view identity);
// The same from the body's fingerprint, Fingerprint::Of({identity}).
std::string ETagOf(const Fingerprint& f);
// Returns the tag of the body's form coded with c: a coded form is another representation
// and gets its own tag, the identity's with "-br" or "-gz" before the closing quote.
std::string CodedETag(std::string_view identityTag, Coding c);

}  // namespace davsite::platform::http
