/*
 * Keeps header fields as a sequence of name and value pairs in the order they were added, so a
 * name may occur more than once. Each lookup scans that sequence and ignores ASCII case, while Add
 * stores the canonical spelling of the name. Set is Del followed by Add, so a replaced field moves
 * to the end.
 */
#include "platform/http/header.h"

#include <algorithm>

namespace davsite::platform::http {
namespace {

bool equalFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace

std::string Header::Canonical(std::string_view name) {
  std::string out(name);
  bool upper = true;
  for (char& c : out) {
    if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    else if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    // A letter at the start or right after a hyphen is raised and the others are lowered:
    // "content-TYPE" becomes "Content-Type", and "ETAG" becomes "Etag".
    upper = c == '-';
  }
  return out;
}

std::string_view Header::Get(std::string_view name) const {
  for (const auto& [k, v] : fields_) {
    if (equalFold(k, name)) return v;
  }
  // A missing field and one with an empty value look alike here; Has tells them apart.
  return {};
}

bool Header::Has(std::string_view name) const {
  return std::any_of(fields_.begin(), fields_.end(), [&](const Field& f) { return equalFold(f.first, name); });
}

std::vector<std::string> Header::Values(std::string_view name) const {
  std::vector<std::string> out;
  for (const auto& [k, v] : fields_) {
    if (equalFold(k, name)) out.push_back(v);
  }
  return out;
}

void Header::Set(std::string_view name, std::string_view value) {
  Del(name);
  Add(name, value);
}

void Header::Add(std::string_view name, std::string_view value) {
  fields_.emplace_back(Canonical(name), std::string(value));
}

void Header::Del(std::string_view name) {
  std::erase_if(fields_, [&](const Field& f) { return equalFold(f.first, name); });
}

}  // namespace davsite::platform::http
