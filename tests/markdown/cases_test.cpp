// The reference pages: each NAME.md renders, inside the page "about" and with the page
// service's own attachment-image hook, to exactly NAME.html. Image identifiers in the
// output are written back as "/images/{PATH}", the content path they carry, before the
// comparison, so the files do not depend on the compressor's exact bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "components/images/helpers.h"
#include "internal/page.h"
#include "markdown/markdown.h"
#include "support/log_capture.h"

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

bool isIdentifierChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// Replaces every "/images/ID" whose ID decodes to a content path with "/images/{PATH}";
// anything else after "/images/" stays as written.
std::string readableImageURLs(std::string_view html) {
  constexpr std::string_view kPrefix = "/images/";
  std::string out;
  size_t at = 0;
  for (size_t p; (p = html.find(kPrefix, at)) != std::string_view::npos;) {
    const size_t id_b = p + kPrefix.size();
    size_t id_e = id_b;
    while (id_e < html.size() && isIdentifierChar(html[id_e])) ++id_e;
    out.append(html.substr(at, id_b - at));
    auto path = images::PathFromUID(html.substr(id_b, id_e - id_b));
    if (id_e > id_b && path) {
      out += "{" + *path + "}";
    } else {
      out.append(html.substr(id_b, id_e - id_b));
    }
    at = id_e;
  }
  out.append(html.substr(at));
  return out;
}

// Renders md as the page service does for the page "about".
std::string renderInAbout(std::string_view md) {
  page::PageHeader header;
  header.UID = "about";
  return readableImageURLs(ToHTML(md, page::imageMiddleware(header)));
}

class ReferenceCase : public ::testing::TestWithParam<std::string> {};

TEST_P(ReferenceCase, RendersExactly) {
  std::filesystem::path dir(MARKDOWN_CASES_DIR);
  std::string md = readFile(dir / (GetParam() + ".md"));
  std::string want = readFile(dir / (GetParam() + ".html"));
  EXPECT_EQ(renderInAbout(md), want);
}

INSTANTIATE_TEST_SUITE_P(Cases, ReferenceCase, ::testing::ValuesIn(caseNames()), [](const auto& param_info) {
  std::string n = param_info.param;
  for (char& c : n) {
    if (!isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return n;
});

TEST(AttachmentRewrite, OnlyDecodableAttachmentsAreRewritten) {
  struct Case {
    const char* md;
    const char* src;
    bool srcset;
  } cases[] = {
      {"![Sea](.attachments.12/sea%20view.jpg)", "/images/{about/.attachments.12/sea view.jpg}", true},
      {"![x](attachments/a.jpg)", "attachments/a.jpg", false},
      {"![x](.attachments/bad%zz.jpg)", ".attachments/bad%zz.jpg", false},
      {"![x](.attachments/end%2)", ".attachments/end%2", false},
      {"![x](https://e.com/a.jpg)", "https://e.com/a.jpg", false},
  };
  testsupport::LogCapture log;  // the undecodable ones are logged
  for (const Case& c : cases) {
    std::string html = renderInAbout(c.md);
    EXPECT_NE(html.find(std::string("src=\"") + c.src + "\""), std::string::npos) << c.md << "\n" << html;
    EXPECT_EQ(html.find("srcset=") != std::string::npos, c.srcset) << c.md;
  }
}

TEST(ReadableImageURLs, OnlyDecodableIdentifiersAreReplaced) {
  const std::string id = images::UIDFromPath("about/a b.jpg").value();
  EXPECT_EQ(readableImageURLs("<img src=\"/images/" + id + "?w=100\">"), "<img src=\"/images/{about/a b.jpg}?w=100\">");
  EXPECT_EQ(readableImageURLs("/images/ /images/!x /images/notdeflate"), "/images/ /images/!x /images/notdeflate");
}

}  // namespace
}  // namespace davsite::markdown
