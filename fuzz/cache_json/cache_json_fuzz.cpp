// libFuzzer target: the values the cache stores, read back.
//
// The same input is read as a file record, as a listing and as a content envelope. The fast
// decoders are checked against the general ones: wherever a fast decoder answers, the
// general decoder accepts the text and gives the same value. The envelope is checked
// against a decoding by the JSON parser alone, and what decodes is written again and must
// read back to the same value.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "../common/fuzz_support.h"
#include "filesystem/file.h"
#include "filesystem/file_record.h"
#include "filesystem/json_decode.h"
#include "internal/json_fast.h"
#include "internal/read_file.h"
#include "platform/base64.h"
#include "platform/times.h"

namespace fs = davsite::filesystem;
namespace platform = davsite::platform;

namespace {

void CheckFile(std::string_view text) {
  fs::File general;
  const platform::error err = platform::ErrorOf(general.UnmarshalJSON(text));
  if (auto fast = fs::jsonfast::DecodeFile(text)) {
    FUZZ_CHECK(err == nullptr);
    FUZZ_CHECK(*fast == general);
  }
  fs::File either;
  const platform::error either_err = platform::ErrorOf(fs::jsonfast::UnmarshalFile(text, either));
  FUZZ_CHECK((either_err == nullptr) == (err == nullptr));
  if (err != nullptr) return;
  FUZZ_CHECK(either == general);
  auto written = general.MarshalJSON();
  if (!written) return;
  fs::File again;
  FUZZ_CHECK(platform::ErrorOf(again.UnmarshalJSON(*written)) == nullptr);
  FUZZ_CHECK(again == general);
  if (auto fast = fs::jsonfast::DecodeFile(*written)) FUZZ_CHECK(*fast == general);
}

void CheckList(std::string_view text) {
  auto general = fs::UnmarshalFileList(text);
  if (auto fast = fs::jsonfast::DecodeFileList(text)) {
    FUZZ_CHECK(general.has_value());
    FUZZ_CHECK(*fast == *general);
  }
  auto either = fs::jsonfast::UnmarshalFileList(text);
  FUZZ_CHECK(either.has_value() == general.has_value());
  if (general) FUZZ_CHECK(*either == *general);
}

// The envelope as the JSON parser alone reads it.
platform::Result<fs::ReadFile> EnvelopeByParser(std::string_view text) {
  namespace jd = fs::jsondecode;
  auto v = jd::Parse(text);
  if (!v) return std::unexpected(v.error());
  if (!v->is_object()) return std::unexpected(platform::New("not an object"));
  fs::ReadFile rf;
  if (const auto* age = jd::Member(v->get_object(), "age"); age && !age->is_null()) {
    if (!age->is_string()) return std::unexpected(platform::New("age"));
    auto t = platform::ParseRFC3339(std::string_view(age->get_string().data(), age->get_string().size()));
    if (!t) return std::unexpected(t.error());
    rf.age = *t;
  }
  if (const auto* c = jd::Member(v->get_object(), "content"); c && !c->is_null()) {
    if (!c->is_string()) return std::unexpected(platform::New("content"));
    auto bytes = platform::base64::Decode(std::string_view(c->get_string().data(), c->get_string().size()),
                                          platform::base64::Alphabet::Standard, true);
    if (!bytes) return std::unexpected(bytes.error());
    rf.content = std::move(*bytes);
  }
  return rf;
}

void CheckEnvelope(std::string_view text) {
  auto got = fs::DecodeReadFile(text);
  auto want = EnvelopeByParser(text);
  FUZZ_CHECK(got.has_value() == want.has_value());
  if (!got) return;
  FUZZ_CHECK(got->age == want->age);
  FUZZ_CHECK(got->content == want->content);
  auto written = fs::EncodeReadFile(got->age, got->content);
  if (!written) return;
  FUZZ_CHECK(fs::ParseEnvelopeHead(*written).has_value());
  auto again = fs::DecodeReadFile(*written);
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(again->age == got->age && again->content == got->content);
}

void CheckBase64(std::string_view text) {
  std::string fast;
  if (!fs::DecodeBase64(text, fast)) return;
  auto general = platform::base64::Decode(text, platform::base64::Alphabet::Standard, true);
  FUZZ_CHECK(general.has_value());
  FUZZ_CHECK(*general == fast);
  // Both decoders ignore the unused low bits of the last character, so only the length
  // of a re-encoding is fixed.
  FUZZ_CHECK(platform::base64::Encode(fast, platform::base64::Alphabet::Standard, true).size() == text.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzsupport::CheckLogLines();
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  CheckFile(text);
  CheckList(text);
  CheckEnvelope(text);
  CheckBase64(text);
  return 0;
}
