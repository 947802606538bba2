/*
 * Decodes cached file records in one forward pass: a cursor consumes the text from its front, and
 * decodeFile asks it for the members in one fixed order. The first mismatch ends the attempt,
 * because a failed step may already have consumed text and nothing rewinds the cursor. The two
 * Unmarshal functions then give the full text to the general decoder, so a valid value in another
 * form costs a second parse, not an error.
 */
#include "internal/json_fast.h"

#include <cstdint>
#include <limits>

#include "filesystem/file.h"
#include "platform/times.h"

namespace davsite::filesystem::jsonfast {
namespace {

// A cursor over the text; every step returns false when the text is not in the fast form.
class Reader {
 public:
  explicit Reader(std::string_view text) : s_(text) {}

  bool done() const { return s_.empty(); }
  bool peek(char c) const { return !s_.empty() && s_.front() == c; }

  bool literal(std::string_view lit) {
    if (!s_.starts_with(lit)) return false;
    s_.remove_prefix(lit.size());
    return true;
  }

  // A string of printable ASCII without escapes, quotes included.
  bool string(std::string& out) {
    if (!peek('"')) return false;
    std::size_t i = 1;
    for (; i < s_.size(); ++i) {
      const auto c = static_cast<unsigned char>(s_[i]);
      if (c == '"') break;
      if (c == '\\' || c < 0x20 || c >= 0x80) return false;
    }
    if (i == s_.size()) return false;
    out.assign(s_.data() + 1, i - 1);
    s_.remove_prefix(i + 1);
    return true;
  }

  // Digits without a leading zero (a lone "0" is fine), then no fraction or exponent.
  bool unsignedInt(std::uint64_t max, std::uint64_t& out) {
    std::size_t i = 0;
    std::uint64_t v = 0;
    while (i < s_.size() && s_[i] >= '0' && s_[i] <= '9') {
      const auto digit = static_cast<std::uint64_t>(s_[i] - '0');
      // Tests for overflow before it can happen. With max 4294967295 and v 429496729, a digit 5
      // passes (4294967290 / 10 = 429496729) while a digit 6 is refused (4294967289 / 10 =
      // 429496728).
      if (v > (max - digit) / 10) return false;
      v = v * 10 + digit;
      ++i;
    }
    if (i == 0 || (s_[0] == '0' && i > 1)) return false;
    if (i < s_.size() && (s_[i] == '.' || s_[i] == 'e' || s_[i] == 'E')) return false;
    s_.remove_prefix(i);
    out = v;
    return true;
  }

  bool signedInt(std::int64_t& out) {
    const bool negative = literal("-");
    std::uint64_t v = 0;
    // The negative range reaches one further than the positive one, so "-9223372036854775808" is
    // accepted and the same digits without the sign are not.
    const std::uint64_t max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + (negative ? 1 : 0);
    if (!unsignedInt(max, v)) return false;
    // Negates while still unsigned, where wrapping is defined; negating the smallest value as a
    // signed integer would overflow.
    out = negative ? static_cast<std::int64_t>(0 - v) : static_cast<std::int64_t>(v);
    return true;
  }

 private:
  std::string_view s_;
};

bool decodeFile(Reader& r, File& f) {
  std::uint64_t mode = 0;
  std::string time;
  if (!(r.literal("{\"name\":") && r.string(f.name) && r.literal(",\"size\":") && r.signedInt(f.size) &&
        r.literal(",\"mode\":") && r.unsignedInt(std::numeric_limits<std::uint32_t>::max(), mode) &&
        r.literal(",\"modTime\":") && r.string(time) && r.literal(",\"isDir\":"))) {
    return false;
  }
  // A false leaves f.isDir as it was, so f must be a fresh File.
  if (r.literal("true")) f.isDir = true;
  else if (!r.literal("false")) return false;
  if (!(r.literal(",\"contentType\":") && r.string(f.contentType) && r.literal(",\"path\":") && r.string(f.path) &&
        r.literal("}"))) {
    return false;
  }
  auto parsed = platform::ParseRFC3339(time);
  if (!parsed) return false;
  f.mode = static_cast<std::uint32_t>(mode);
  f.modTime = *parsed;
  return true;
}

}  // namespace

std::optional<File> DecodeFile(std::string_view text) {
  Reader r(text);
  File f;
  if (!decodeFile(r, f) || !r.done()) return std::nullopt;
  return f;
}

std::optional<std::vector<File>> DecodeFileList(std::string_view text) {
  Reader r(text);
  if (!r.literal("[")) return std::nullopt;
  std::vector<File> files;
  // "[]" skips the loop. Otherwise a record must follow each comma, so a trailing comma is
  // refused.
  if (!r.literal("]")) {
    do {
      if (!decodeFile(r, files.emplace_back())) return std::nullopt;
    } while (r.literal(","));
    if (!r.literal("]")) return std::nullopt;
  }
  if (!r.done()) return std::nullopt;
  return files;
}

platform::Status UnmarshalFile(std::string_view text, File& out) {
  if (auto fast = DecodeFile(text)) {
    out = std::move(*fast);
    return platform::Ok();
  }
  return out.UnmarshalJSON(text);
}

platform::Result<std::vector<File>> UnmarshalFileList(std::string_view text) {
  if (auto fast = DecodeFileList(text)) return std::move(*fast);
  // The qualifier selects the general decoder; without it the call would find this function again
  // and recurse endlessly.
  return filesystem::UnmarshalFileList(text);
}

}  // namespace davsite::filesystem::jsonfast
