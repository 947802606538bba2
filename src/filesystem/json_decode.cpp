/*
 * Turns the text of a JSON value into a File in two steps: Parse builds the Boost.JSON tree, then
 * DecodeFile looks up each field with Member and hands it to a type-checked decoder. Failures come
 * back as platform errors, and the first one ends the decoding. Absent and null members are not
 * failures, and unknown members are ignored.
 */
#include "filesystem/json_decode.h"
#include "platform/strings.h"

#include <limits>

namespace davsite::filesystem::jsondecode {
namespace {

using platform::Errorf;

using platform::EqualFold;

std::unexpected<platform::error> typeError(std::string_view field, std::string_view want) {
  return platform::Fail(Errorf("json: cannot unmarshal into field {} of type {}", field, want));
}

platform::Status decodeString(const boost::json::value* v, std::string_view field, std::string& out) {
  if (!v || v->is_null()) return platform::Ok();
  if (!v->is_string()) return typeError(field, "string");
  // Copying by length keeps a NUL character inside the string.
  out.assign(v->get_string().data(), v->get_string().size());
  return platform::Ok();
}

// The range is checked before each cast, so a number that does not fit fails instead of wrapping:
// 4294967296 for a 32-bit unsigned field is refused, not stored as 0.
template <typename Int>
platform::Status decodeInt(const boost::json::value* v, std::string_view field, Int& out) {
  if (!v || v->is_null()) return platform::Ok();
  if (v->is_int64()) {
    const std::int64_t x = v->get_int64();
    if constexpr (std::is_signed_v<Int>) {
      if (x >= std::numeric_limits<Int>::min() && x <= std::numeric_limits<Int>::max()) {
        out = static_cast<Int>(x);
        return platform::Ok();
      }
    } else {
      if (x >= 0 && static_cast<std::uint64_t>(x) <= std::numeric_limits<Int>::max()) {
        out = static_cast<Int>(x);
        return platform::Ok();
      }
    }
  } else if (v->is_uint64()) {
    const std::uint64_t x = v->get_uint64();
    if (x <= static_cast<std::uint64_t>(std::numeric_limits<Int>::max())) {
      out = static_cast<Int>(x);
      return platform::Ok();
    }
  }
  // Reached by out-of-range integers and by every other kind, including doubles: 1.0 is refused
  // although its value is whole.
  return typeError(field, std::is_signed_v<Int> ? "int64" : "uint32");
}

}  // namespace

platform::Result<boost::json::value> Parse(std::string_view text) {
  boost::system::error_code ec;
  boost::json::value v = boost::json::parse(boost::json::string_view(text.data(), text.size()), ec);
  if (ec) return std::unexpected(Errorf("invalid JSON: {}", ec.message()));
  return v;
}

const boost::json::value* Member(const boost::json::object& obj, std::string_view key) {
  if (auto it = obj.find(boost::json::string_view(key.data(), key.size())); it != obj.end()) {
    return &it->value();
  }
  // The first match in the object's order wins. An exact key has already won by now, even when its
  // value is null.
  for (const auto& kv : obj) {
    if (EqualFold(std::string_view(kv.key().data(), kv.key().size()), key)) return &kv.value();
  }
  return nullptr;
}

// Decoding fills a fresh File, so members that are absent or null end up with File's defaults, not
// with what out held before.
platform::Status DecodeFile(const boost::json::value& v, File& out) {
  if (!v.is_object()) return platform::Fail(platform::New("json: cannot unmarshal non-object into File"));
  const auto& obj = v.get_object();
  File f;
  if (auto decoded = decodeString(Member(obj, "name"), "name", f.name); !decoded) return decoded;
  if (auto decoded = decodeInt(Member(obj, "size"), "size", f.size); !decoded) return decoded;
  if (auto decoded = decodeInt(Member(obj, "mode"), "mode", f.mode); !decoded) return decoded;
  if (const auto* t = Member(obj, "modTime"); t && !t->is_null()) {
    if (!t->is_string()) return typeError("modTime", "time");
    const auto& s = t->get_string();
    auto parsed = platform::ParseRFC3339(std::string_view(s.data(), s.size()));
    // A string that is no valid time passes on the time parser's own error, without the field
    // name.
    if (!parsed) return platform::Fail(parsed.error());
    f.modTime = *parsed;
  }
  if (const auto* d = Member(obj, "isDir"); d && !d->is_null()) {
    if (!d->is_bool()) return typeError("isDir", "bool");
    f.isDir = d->get_bool();
  }
  if (auto decoded = decodeString(Member(obj, "contentType"), "contentType", f.contentType); !decoded) return decoded;
  if (auto decoded = decodeString(Member(obj, "path"), "path", f.path); !decoded) return decoded;
  out = std::move(f);
  return platform::Ok();
}

}  // namespace davsite::filesystem::jsondecode
