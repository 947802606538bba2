// The cache envelope of a file's content.
//
// Stored as {"age":"<RFC 3339 time>","content":"<standard base64 with padding>"}, where age
// is the moment the content was fetched from the source. Values written by EncodeReadFile
// decode on a fast path that scans the text directly; any other valid JSON object is decoded
// with a full JSON parser.
//
// Thread-safety: pure functions.
#pragma once
#ifndef DAVSITE_INTERNAL_DAVSITE_FILESYSTEM_CACHE
#error "internal to davsite_filesystem_cache: include it from the module's own sources only"
#endif

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "filesystem/fs.h"
#include "platform/errors.h"
#include "platform/times.h"

namespace davsite::filesystem {

struct ReadFile {
  Time age;
  std::string content;
};

// Returns the envelope text. Fails when age cannot be written in RFC 3339 form.
platform::Result<std::string> EncodeReadFile(const Time& age, std::string_view content);
// Decodes an envelope. Fails on text that is not a JSON object, members of the wrong type,
// an unreadable age or content that is not padded standard base64.
platform::Result<ReadFile> DecodeReadFile(std::string_view text);
// Decodes an envelope that was found stored, in the shape of a lookup that may find none.
platform::Result<std::optional<ReadFile>> DecodeStoredReadFile(std::string_view text);

// What the written form holds before the content's base64: the age, and where the base64
// starts. The written form ends with kEnvelopeTail right after the base64.
struct EnvelopeHead {
  Time age;
  std::size_t content_start = 0;
};
inline constexpr std::string_view kEnvelopeTail = "\"}";

// Recognises text as starting like the written form, up to and including the opening quote
// of the content's base64, and reads the age. Returns std::nullopt for any other start (and
// when text ends before the content's opening quote): then only DecodeReadFile can tell what
// the whole value holds.
std::optional<EnvelopeHead> ParseEnvelopeHead(std::string_view text);

// Decodes base64 with the standard alphabet and padding, written for speed. It accepts
// exactly the canonical form (no line breaks) and fails on anything else.
bool DecodeBase64(std::string_view text, std::string& out);

}  // namespace davsite::filesystem
