/*
 * Turns a file's content and age into the JSON envelope the cache stores, with the content in
 * base64, and back. Decoding first tries the exact layout the encoder writes: it cuts off the
 * tail, locates the head and decodes the base64 between them in place, without parsing JSON. A
 * value that fails there goes through the general JSON parser, whose error is the one reported.
 */
#include "internal/read_file.h"

#include "filesystem/json_decode.h"
#include "platform/base64.h"
#include "platform/base64_groups.h"

namespace davsite::filesystem {
namespace {

constexpr std::string_view kHead = "{\"age\":\"";
constexpr std::string_view kMiddle = "\",\"content\":\"";

// A missing or null member keeps ReadFile's default; a member of another type fails the whole
// decode.
platform::Result<ReadFile> decodeGeneral(std::string_view text) {
  auto v = jsondecode::Parse(text);
  if (!v) return std::unexpected(v.error());
  if (!v->is_object()) return std::unexpected(platform::New("DecodeReadFile: the envelope is not an object"));
  const auto& obj = v->get_object();
  ReadFile rf;
  if (const auto* age = jsondecode::Member(obj, "age"); age && !age->is_null()) {
    if (!age->is_string()) return std::unexpected(platform::New("DecodeReadFile: \"age\" is not a string"));
    auto t = platform::ParseRFC3339(std::string_view(age->get_string().data(), age->get_string().size()));
    if (!t) return std::unexpected(t.error());
    rf.age = *t;
  }
  if (const auto* c = jsondecode::Member(obj, "content"); c && !c->is_null()) {
    if (!c->is_string()) return std::unexpected(platform::New("DecodeReadFile: \"content\" is not a string"));
    auto bytes = platform::base64::Decode(std::string_view(c->get_string().data(), c->get_string().size()),
                                          platform::base64::Alphabet::Standard, true);
    if (!bytes) return std::unexpected(bytes.error());
    rf.content = std::move(*bytes);
  }
  return rf;
}

}  // namespace

// Only the last group may be padded, so it alone varies the length: "YWJjZA==" has one leading
// group giving 3 bytes and a last one giving 1, 4 in all. Any failure leaves out empty.
bool DecodeBase64(std::string_view text, std::string& out) {
  if (text.size() % 4 != 0) return false;
  if (text.empty()) {
    out.clear();
    return true;
  }
  const size_t groups = text.size() / 4 - 1;  // the last group is handled apart
  bool ok = true;
  // The buffer is sized for unpadded text; the callback returns the length really filled, which
  // becomes the string's size.
  out.resize_and_overwrite(text.size() / 4 * 3, [&](char* o, size_t) {
    const auto* in = reinterpret_cast<const unsigned char*>(text.data());
    const int last = platform::DecodeBase64Groups(in, groups, o)
                         ? platform::DecodeBase64LastGroup(in + groups * 4, o + groups * 3)
                         : -1;
    ok = last > 0;
    return ok ? groups * 3 + static_cast<size_t>(last) : size_t{0};
  });
  if (!ok) out.clear();
  return ok;
}

// Needs only the text up to the start of the content, so it also works on a value still arriving.
// The returned offset counts from the start of text: with the age "2024-05-01T10:00:00Z" it is 8 +
// 20 + 13 = 41.
std::optional<EnvelopeHead> ParseEnvelopeHead(std::string_view text) {
  if (text.substr(0, kHead.size()) != kHead) return std::nullopt;
  const std::string_view rest = text.substr(kHead.size());
  const auto age_end = rest.find('"');
  if (age_end == std::string_view::npos || rest.substr(age_end, kMiddle.size()) != kMiddle) return std::nullopt;
  const std::string_view age = rest.substr(0, age_end);
  // An escaped age needs real JSON decoding, which this scan does not do.
  if (age.find('\\') != std::string_view::npos) return std::nullopt;
  auto t = platform::ParseRFC3339(age);
  if (!t) return std::nullopt;
  return EnvelopeHead{*t, kHead.size() + age_end + kMiddle.size()};
}

platform::Result<std::string> EncodeReadFile(const Time& age, std::string_view content) {
  std::string out;
  out.reserve(kHead.size() + 40 + kMiddle.size() + (content.size() + 2) / 3 * 4 + 2);
  out += kHead;
  if (auto appended = platform::AppendRFC3339Nano(out, age); !appended) {
    return platform::Fail(platform::Wrap("EncodeReadFile: {w}", appended.error()));
  }
  out += kMiddle;
  platform::base64::AppendEncoded(out, content, platform::base64::Alphabet::Standard, true);
  out += kEnvelopeTail;
  return out;
}

platform::Result<ReadFile> DecodeReadFile(std::string_view text) {
  // Fast path: exactly the form EncodeReadFile writes.
  if (text.size() >= kHead.size() + kMiddle.size() + kEnvelopeTail.size() &&
      text.substr(text.size() - kEnvelopeTail.size()) == kEnvelopeTail) {
    if (auto head = ParseEnvelopeHead(text.substr(0, text.size() - kEnvelopeTail.size()))) {
      ReadFile rf;
      // The head was matched in text without its tail, so content_start cannot pass the tail and
      // the length cannot wrap below zero.
      const std::string_view b64 =
          text.substr(head->content_start, text.size() - kEnvelopeTail.size() - head->content_start);
      if (DecodeBase64(b64, rf.content)) {
        rf.age = head->age;
        return rf;
      }
    }
  }
  return decodeGeneral(text);
}

// A value that does not decode stays an error, not an empty optional, so the caller can tell it
// from a missing key.
platform::Result<std::optional<ReadFile>> DecodeStoredReadFile(std::string_view text) {
  auto decoded = DecodeReadFile(text);
  if (!decoded) return platform::Fail(decoded.error());
  return std::move(*decoded);
}

}  // namespace davsite::filesystem
