// Helpers that decode the cache's JSON values with Boost.JSON, never throwing.
//
// Member names match exactly or, failing that, without regard to ASCII case; a null member
// leaves the field as it was; a member of another JSON type fails the decoding.
//
// Thread-safety: pure functions.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <boost/json.hpp>

#include "filesystem/file_record.h"
#include "platform/errors.h"

namespace davsite::filesystem::jsondecode {

// Parses text as one JSON value.
platform::Result<boost::json::value> Parse(std::string_view text);

// Returns the member of obj named key (exact match first, then ASCII case-insensitive), or
// nullptr when absent.
const boost::json::value* Member(const boost::json::object& obj, std::string_view key);

// Decodes a JSON object into out; out is written only on success.
platform::Status DecodeFile(const boost::json::value& v, File& out);

}  // namespace davsite::filesystem::jsondecode
