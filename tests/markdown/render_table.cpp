/*
 * Renders each row of a table with the suffix appended and compares the result in the way the
 * match asks. A failing row is reported by name and the rows after it still run.
 */
#include "render_table.h"

#include <gtest/gtest.h>

#include "markdown/markdown.h"

namespace davsite::markdown::testing {

void ExpectRenders(const std::vector<RenderCase>& cases, Match match, const std::string& suffix) {
  for (const RenderCase& c : cases) {
    const std::string got = ToHTML(c.md + suffix);
    switch (match) {
      case Match::Whole: EXPECT_EQ(got, c.html) << c.name; break;
      case Match::Contains: EXPECT_NE(got.find(c.html), std::string::npos) << c.name << "\n--- got\n" << got; break;
      case Match::Paragraph: EXPECT_EQ(got, "<p>" + c.html + "</p>\n") << c.name; break;
    }
  }
}

}  // namespace davsite::markdown::testing
