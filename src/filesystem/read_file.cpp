/*
 * Converts a file's age and content to and from a small JSON object whose content is base64 text.
 * Encoding appends fixed pieces around a timestamp and the encoded bytes. Decoding first cuts the
 * text apart at those same pieces and decodes the base64 through lookup tables; text that does not
 * have that shape, or fails within it, is parsed again as general JSON, so the general path alone
 * decides which error the caller gets. Tables and pieces are compile-time constants, so calls
 * share no mutable state.
 */
#include "filesystem/read_file.h"

#include <array>
#include <cstdint>
#include <cstring>

#include "filesystem/base64_simd.h"
#include "filesystem/json_decode.h"
#include "platform/base64.h"

namespace davsite::filesystem {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// The marker fills bits 24 to 31, above the 24 bits a group uses, so it survives the OR of four
// lookups whatever the other characters give.
constexpr std::uint32_t kBad = 0xFF000000u;

// Four tables, one per position in a group of four characters, each holding the character's
// six bits already shifted into place in a 24-bit group; invalid characters set high bits.
struct DecodeTables {
  std::array<std::array<std::uint32_t, 256>, 4> t{};
  // Marks every entry invalid before setting the 64 valid ones, so '=' counts as invalid here and
  // padding is left to DecodeBase64. 'B' has the value 1: table 0 holds 1 << 18 = 0x40000 for it,
  // table 3 holds 1.
  constexpr DecodeTables() {
    for (auto& table : t) table.fill(kBad);
    for (std::uint32_t i = 0; i < 64; ++i) {
      const auto c = static_cast<unsigned char>(kAlphabet[i]);
      t[0][c] = i << 18;
      t[1][c] = i << 12;
      t[2][c] = i << 6;
      t[3][c] = i;
    }
  }
};
constexpr DecodeTables kTables;

constexpr std::string_view kHead = "{\"age\":\"";
// Starts with the quote that closes the age, so the position of that quote is also where this
// whole piece must match.
constexpr std::string_view kMiddle = "\",\"content\":\"";

// Decodes whole groups of four characters: returns the number of bytes written, or -1.
inline std::int64_t decodeGroups(const unsigned char* in, size_t groups, char* out) {
  const auto& t = kTables.t;
  // Whole blocks with SIMD first; the rest, and any block it refused, one group at a time.
  const size_t fast = DecodeBase64Blocks(in, groups, out);
  in += fast * 4;
  groups -= fast;
  char* o = out + fast * 3;
  // Errors gather here and are tested once after the loop, which keeps the loop free of branches.
  // When -1 is returned, out may already hold meaningless bytes.
  std::uint32_t bad = 0;
  for (size_t g = 0; g < groups; ++g, in += 4, o += 3) {
    const std::uint32_t v = t[0][in[0]] | t[1][in[1]] | t[2][in[2]] | t[3][in[3]];
    bad |= v;
    // "TWFu" has the values 19, 22, 5 and 46, which combine to 0x4D616E: the bytes of "Man".
    o[0] = static_cast<char>(v >> 16);
    o[1] = static_cast<char>(v >> 8);
    o[2] = static_cast<char>(v);
  }
  if (bad & kBad) return -1;
  return o - out;
}

// Takes the members in any order and spacing. A missing or null member leaves its field at the
// default, while a value of another type is an error.
platform::Result<ReadFile> decodeGeneral(std::string_view text) {
  auto v = jsondecode::Parse(text);
  if (!v) return std::unexpected(v.error());
  if (!v->is_object()) return std::unexpected(platform::New("json: cannot unmarshal non-object into readFile"));
  const auto& obj = v->get_object();
  ReadFile rf;
  if (const auto* age = jsondecode::Member(obj, "age"); age && !age->is_null()) {
    if (!age->is_string()) return std::unexpected(platform::New("json: cannot unmarshal age into time"));
    auto t = ParseRFC3339(std::string_view(age->get_string().data(), age->get_string().size()));
    if (!t) return std::unexpected(t.error());
    rf.age = *t;
  }
  if (const auto* c = jsondecode::Member(obj, "content"); c && !c->is_null()) {
    if (!c->is_string()) return std::unexpected(platform::New("json: cannot unmarshal content into []byte"));
    auto bytes = platform::base64::Decode(std::string_view(c->get_string().data(), c->get_string().size()),
                                          platform::base64::Alphabet::Standard, true);
    if (!bytes) return std::unexpected(bytes.error());
    rf.content = std::move(*bytes);
  }
  return rf;
}

}  // namespace

// A length that is not a multiple of 4 fails and leaves out as it was; later failures leave it
// empty.
bool DecodeBase64(std::string_view text, std::string& out) {
  if (text.size() % 4 != 0) return false;
  if (text.empty()) {
    out.clear();
    return true;
  }
  size_t pad = 0;
  // The size is at least 4 here, so size() - 2 is in range. "TQ==" gives 2 and "TWE=" gives 1.
  if (text.back() == '=') pad = text[text.size() - 2] == '=' ? 2 : 1;
  const size_t groups = text.size() / 4 - 1;  // the last group is handled apart
  bool ok = true;
  // Counts three bytes for the last group too; the padding comes off in the returned size. Eight
  // characters with one '=' get room for 6 bytes and return 5.
  const size_t length = text.size() / 4 * 3;
  out.resize_and_overwrite(length, [&](char* o, size_t) {
    const auto* in = reinterpret_cast<const unsigned char*>(text.data());
    if (decodeGroups(in, groups, o) < 0) {
      ok = false;
      return size_t{0};
    }
    const unsigned char* last = in + groups * 4;
    char* lo = o + groups * 3;
    const auto& t = kTables.t;
    // Padding places are not looked up, because '=' would read as invalid. In the first two places
    // of the group it is looked up, and fails.
    std::uint32_t v = t[0][last[0]] | t[1][last[1]];
    if (pad < 2) v |= t[2][last[2]];
    if (pad < 1) v |= t[3][last[3]];
    if (v & kBad) {
      ok = false;
      return size_t{0};
    }
    lo[0] = static_cast<char>(v >> 16);
    if (pad < 2) lo[1] = static_cast<char>(v >> 8);
    if (pad < 1) lo[2] = static_cast<char>(v);
    return length - pad;
  });
  if (!ok) out.clear();
  return ok;
}

platform::Result<std::string> EncodeReadFile(const Time& age, std::string_view content) {
  std::string out;
  // (n + 2) / 3 * 4 is the padded base64 length, so 4 bytes need 8 characters; the final 2 are the
  // closing quote and brace.
  out.reserve(kHead.size() + 40 + kMiddle.size() + (content.size() + 2) / 3 * 4 + 2);
  out += kHead;
  if (!AppendRFC3339Nano(out, age)) {
    return std::unexpected(platform::New("json: error calling MarshalJSON for type time.Time: year outside of range [0,9999]"));
  }
  out += kMiddle;
  platform::base64::AppendEncoded(out, content, platform::base64::Alphabet::Standard, true);
  out += "\"}";
  return out;
}

platform::Result<ReadFile> DecodeReadFile(std::string_view text) {
  // Fast path: exactly the form EncodeReadFile writes.
  if (text.size() >= kHead.size() + kMiddle.size() + 2 && text.substr(0, kHead.size()) == kHead &&
      text.substr(text.size() - 2) == "\"}") {
    const std::string_view rest = text.substr(kHead.size());
    const auto age_end = rest.find('"');
    if (age_end != std::string_view::npos && rest.substr(age_end, kMiddle.size()) == kMiddle) {
      const std::string_view age = rest.substr(0, age_end);
      const std::string_view b64 = rest.substr(age_end + kMiddle.size(), rest.size() - age_end - kMiddle.size() - 2);
      // A backslash starts a JSON escape, which this path does not decode. The content needs no
      // such test: a backslash is outside the base64 alphabet, so DecodeBase64 fails and the
      // general parser takes over.
      if (age.find('\\') == std::string_view::npos) {
        auto t = ParseRFC3339(age);
        ReadFile rf;
        if (t && DecodeBase64(b64, rf.content)) {
          rf.age = *t;
          return rf;
        }
      }
    }
  }
  return decodeGeneral(text);
}

}  // namespace davsite::filesystem
