// A fast decoder for the cache's file records in the exact form the encoder writes them:
// no white space, the members in their written order, strings of printable ASCII without
// escapes, integers without sign, fraction or exponent (size may carry a minus).
//
// Anything else is left to the general decoder: these functions return nullopt for it, so
// the two agree on every input the fast one accepts.
//
// Thread-safety: pure functions.
#pragma once
#ifndef DAVSITE_INTERNAL_DAVSITE_FILESYSTEM_CACHE
#error "internal to davsite_filesystem_cache: include it from the module's own sources only"
#endif

#include <optional>
#include <string_view>
#include <vector>

#include "filesystem/file_record.h"
#include "platform/errors.h"

namespace davsite::filesystem::jsonfast {

// Decodes one record that makes up all of text.
std::optional<File> DecodeFile(std::string_view text);
// Decodes an array of records that makes up all of text.
std::optional<std::vector<File>> DecodeFileList(std::string_view text);

// Decode a stored record or listing: with the fast decoder where it answers, else with the
// general one (File::UnmarshalJSON, UnmarshalFileList).
platform::Status UnmarshalFile(std::string_view text, File& out);
platform::Result<std::vector<File>> UnmarshalFileList(std::string_view text);

}  // namespace davsite::filesystem::jsonfast
