// Decoding of standard base64 in whole groups of four characters: the body of a padded text
// and its final group apart, so that a decoder can take the body piece by piece while the
// text is still arriving.
//
// Thread-safety: pure functions.
#pragma once

#include <cstddef>

namespace davsite::platform {

// Decodes groups groups (4 * groups characters, none of them "=") from in to out, writing
// exactly 3 * groups bytes there and reading no byte past the groups. Returns false when a
// character is outside the alphabet; out then holds unspecified bytes.
bool DecodeBase64Groups(const unsigned char* in, std::size_t groups, char* out);

// Decodes the final group of padded text (in[0, 4), with "=" allowed in its last one or two
// places) to out. Returns the number of bytes written (1 to 3), or -1 when the group is
// not valid.
int DecodeBase64LastGroup(const unsigned char* in, char* out);

}  // namespace davsite::platform
