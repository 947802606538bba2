/*
 * Turns a comma-separated setting into the list of output formats, in the order given and without
 * repeats; one unknown name fails the whole setting.
 */
#include <algorithm>
#include <cstdlib>
#include <string>

#include "components/images/images.h"

namespace davsite::images {

platform::Result<Formats> ParseFormats(std::string_view setting) {
  Formats formats;
  const auto trim = [](std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
  };
  // Only a wholly blank setting means JPEG alone; an empty entry, as in "webp,,avif", is looked up
  // as a name.
  if (trim(setting).empty()) return Formats{imaging::OutputFormat::kJpeg};
  while (true) {
    const auto comma = setting.find(',');
    const std::string_view name = trim(setting.substr(0, comma));
    const auto format = imaging::FormatNamed(name);
    if (!format) {
      return std::unexpected(
          platform::New("IMAGE_FORMATS: unknown format \"" + std::string(name) + "\" (known: jpeg, webp, avif)"));
    }
    // For example, "webp, jpeg,webp" gives webp, then jpeg.
    if (std::find(formats.begin(), formats.end(), *format) == formats.end()) formats.push_back(*format);
    if (comma == std::string_view::npos) return formats;
    setting.remove_prefix(comma + 1);
  }
}

platform::Result<Formats> FormatsFromEnv() {
  const char* value = std::getenv("IMAGE_FORMATS");
  // An unset variable counts as blank, since a string_view must not be built from a null pointer.
  return ParseFormats(value == nullptr ? "" : value);
}

}  // namespace davsite::images
