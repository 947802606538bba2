// Vectorised base64 decoding (standard alphabet) of whole 32-character blocks.
//
// Thread-safety: pure function.
#pragma once
#ifndef DAVSITE_INTERNAL_DAVSITE_PLATFORM
#error "internal to davsite_platform: include it from the module's own sources only"
#endif

#include <cstddef>

namespace davsite::platform {

// Decodes 8-group blocks (32 characters, 24 bytes) from in to out while at least
// `groups` - 3 groups remain after a block, so that each 32-byte store stays inside the
// output of the remaining groups. Stops at the first block holding a character outside the
// alphabet ("=" included). Returns the number of groups decoded, a multiple of 8; 0 on
// processors without AVX2.
std::size_t DecodeBase64Blocks(const unsigned char* in, std::size_t groups, char* out);

}  // namespace davsite::platform
