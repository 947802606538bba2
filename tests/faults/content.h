// The content folder of a fault run: the example site plus generated pages, each with a
// German and an English text and a cover picture of its own, so that every stored value
// belongs to exactly one path.
//
// Thread-safety: none needed (called once before the servers start).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace davsite::faults {

struct SiteContent {
  // Folder names of every page, the examples first.
  std::vector<std::string> pages;
  // The generated ones ("seite-01", ...), which all have an English text.
  std::vector<std::string> generated;
};

// Copies the example content to root and adds count generated pages.
SiteContent MakeContent(const std::filesystem::path& root, int count);

}  // namespace davsite::faults
