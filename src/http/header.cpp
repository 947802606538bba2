/*
 * Keeps the fields in one vector in the order they were added; each lookup scans it with
 * EqualFold, so callers may spell a name in whatever case.
 */
#include "http/header.h"
#include "platform/strings.h"

#include <algorithm>

namespace davsite::platform::http {
namespace {

using platform::EqualFold;

}  // namespace

std::string Header::Canonical(std::string_view name) {
  std::string out(name);
  bool upper = true;
  for (char& c : out) {
    if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    else if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    // The next letter is a capital only after a dash: "x-REAL-ip" becomes "X-Real-Ip", and "ETag"
    // becomes "Etag".
    upper = c == '-';
  }
  return out;
}

std::string_view Header::Get(std::string_view name) const {
  for (const auto& [k, v] : fields_) {
    if (EqualFold(k, name)) return v;
  }
  // An absent name and an empty value look alike here; Has tells them apart.
  return {};
}

bool Header::Has(std::string_view name) const {
  return std::any_of(fields_.begin(), fields_.end(), [&](const Field& f) { return EqualFold(f.first, name); });
}

std::vector<std::string> Header::Values(std::string_view name) const {
  std::vector<std::string> out;
  for (const auto& [k, v] : fields_) {
    if (EqualFold(k, name)) out.push_back(v);
  }
  return out;
}

void Header::Set(std::string_view name, std::string_view value) {
  // Del goes first, since after Add it would remove the new value too; a replaced field thus moves
  // to the end.
  Del(name);
  Add(name, value);
}

void Header::Add(std::string_view name, std::string_view value) {
  fields_.emplace_back(Canonical(name), std::string(value));
}

void Header::Del(std::string_view name) {
  std::erase_if(fields_, [&](const Field& f) { return EqualFold(f.first, name); });
}

}  // namespace davsite::platform::http
