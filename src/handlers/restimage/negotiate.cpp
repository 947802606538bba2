/*
 * ChooseFormat walks the site's formats in order and asks names whether the header lists each
 * one's type. For that, names splits the header at commas and leaves a range's parameters to
 * weightOf. VariesByAccept needs only the format list.
 */
#include "internal/negotiate.h"

#include <algorithm>
#include <cstdlib>
#include <string>

namespace davsite::restimage {
namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Returns the weight a media range's parameters give it ("q=..."), 1 when none is given;
// a malformed weight counts as 1, as if absent.
double weightOf(std::string_view params) {
  while (!params.empty()) {
    const auto semi = params.find(';');
    // Without a further semicolon semi is npos, and substr then takes all that is left.
    const std::string param = lower(trim(params.substr(0, semi)));
    if (param.starts_with("q=")) {
      char* end = nullptr;
      const double q = std::strtod(param.c_str() + 2, &end);
      // The number must fill the whole parameter: "q=0.5" gives 0.5, while "q=" and "q=0.5x" both
      // give 1.
      return end != param.c_str() + 2 && *end == '\0' ? q : 1.0;
    }
    if (semi == std::string_view::npos) break;
    params.remove_prefix(semi + 1);
  }
  return 1.0;
}

// Returns true when accept names mediaType itself with a weight above 0.
bool names(std::string_view accept, std::string_view mediaType) {
  while (true) {
    const auto comma = accept.find(',');
    const std::string_view range = accept.substr(0, comma);
    const auto semi = range.find(';');
    if (lower(trim(range.substr(0, semi))) == mediaType) {
      // The first range naming the type decides, so "image/webp;q=0, image/webp" counts as a
      // refusal.
      return semi == std::string_view::npos || weightOf(range.substr(semi + 1)) > 0;
    }
    if (comma == std::string_view::npos) return false;
    accept.remove_prefix(comma + 1);
  }
}

}  // namespace

imaging::OutputFormat ChooseFormat(std::string_view accept, const images::Formats& formats) {
  for (const imaging::OutputFormat f : formats) {
    // Formats listed after JPEG are never reached: AVIF, JPEG, WebP can yield only the first two.
    if (f == imaging::OutputFormat::kJpeg) break;
    if (names(accept, imaging::ContentTypeOf(f))) return f;
  }
  return imaging::OutputFormat::kJpeg;
}

bool VariesByAccept(const images::Formats& formats) {
  // The front is enough to look at, because a leading JPEG or an empty list ends ChooseFormat
  // before it reads the header.
  return !formats.empty() && formats.front() != imaging::OutputFormat::kJpeg;
}

}  // namespace davsite::restimage
