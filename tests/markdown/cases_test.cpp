// The reference pages: each NAME.md renders, inside the page "about" and with the
// attachment rewrite, to exactly NAME.html.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "markdown/markdown.h"
#include "test_hook.h"

namespace davsite::markdown {
namespace {

std::string readFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::vector<std::string> caseNames() {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(MARKDOWN_CASES_DIR)) {
    if (e.path().extension() == ".md" && e.path().stem() != "README") {
      names.push_back(e.path().stem().string());
    }
  }
  std::sort(names.begin(), names.end());
  return names;
}

class ReferenceCase : public ::testing::TestWithParam<std::string> {};

TEST_P(ReferenceCase, RendersExactly) {
  std::filesystem::path dir(MARKDOWN_CASES_DIR);
  std::string md = readFile(dir / (GetParam() + ".md"));
  std::string want = readFile(dir / (GetParam() + ".html"));
  EXPECT_EQ(ToHTML(md, testing::attachmentHook("about")), want);
}

INSTANTIATE_TEST_SUITE_P(Cases, ReferenceCase, ::testing::ValuesIn(caseNames()),
                         [](const auto& param_info) {
                           std::string n = param_info.param;
                           for (char& c : n) {
                             if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                           }
                           return n;
                         });

}  // namespace
}  // namespace davsite::markdown
