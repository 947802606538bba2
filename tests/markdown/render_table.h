// Tables of renderings for the Markdown tests: each row is a case (a name, the Markdown and
// the HTML it must render to), and ExpectRenders checks every row of a table.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace davsite::markdown::testing {

struct RenderCase {
  // A row named by its Markdown.
  RenderCase(std::string md_, std::string html_) : name(md_), md(std::move(md_)), html(std::move(html_)) {}
  RenderCase(std::string name_, std::string md_, std::string html_)
      : name(std::move(name_)), md(std::move(md_)), html(std::move(html_)) {}
  std::string name;
  std::string md;
  std::string html;
};

// How a row's html is compared with the rendering.
enum class Match {
  Whole,      // the rendering is html
  Contains,   // the rendering holds html somewhere
  Paragraph,  // the rendering is one paragraph holding html
};

// Renders every row's md, followed by suffix (reference definitions, say), and checks the
// result against the row's html.
void ExpectRenders(const std::vector<RenderCase>& cases, Match match = Match::Whole, const std::string& suffix = "");

}  // namespace davsite::markdown::testing
