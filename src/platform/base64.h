// Base64 (RFC 4648) with the standard and the URL-safe alphabets.
//
// Decoding follows the lenient conventions of common decoders: carriage returns and line
// feeds are skipped, and the unused low bits of the last character need not be zero.
// Thread-safety: pure functions.
#pragma once

#include <string>
#include <string_view>

#include "platform/errors.h"

namespace davsite::platform::base64 {

enum class Alphabet { Standard, URL };

// Returns the encoding of data; with pad, "=" fills the last group to four characters.
std::string Encode(std::string_view data, Alphabet alphabet, bool pad);
// Appends the same encoding to out.
void AppendEncoded(std::string& out, std::string_view data, Alphabet alphabet, bool pad);
// Decodes text; padding must be present exactly when `pad` is set. Fails on a character
// outside the alphabet or a length that leaves a single character over.
Result<std::string> Decode(std::string_view text, Alphabet alphabet, bool pad);

}  // namespace davsite::platform::base64
