// Hostile input: deep nesting, unclosed markers by the thousand, long lines, invalid UTF-8
// and NUL bytes all render without a crash, keep their text, and give output of a size
// linear in the input. (Time is measured by the benchmark, which runs the same shapes.)
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "markdown/markdown.h"

namespace davsite::markdown {
namespace {

// Taking the piece as a string_view keeps its length, so a piece holding NUL bytes is repeated
// whole. The reserve leaves one allocation for the whole result.
std::string repeat(std::string_view s, size_t n) {
  std::string out;
  out.reserve(s.size() * n);
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

// The Markdown is a std::string because some inputs contain NUL bytes, which would cut a C string
// short. The name is printed when a check on that input fails.
struct Hostile {
  const char* name;
  std::string md;
};

// Each input carries the word "end" as ordinary text, after the hostile markers or between the
// opening and closing ones. Both tests search the output for it, so a new input must contain it
// too, and in a place where rendering keeps it.
std::vector<Hostile> hostileInputs() {
  std::vector<Hostile> v;
  v.push_back({"deep quotes", repeat(">", 20000) + " end"});
  v.push_back({"deep quotes with spaces", repeat("> ", 5000) + "end"});
  {
    std::string s;
    // The indentation runs from 0 to 199 spaces and then starts again. The 3000 lines make 15 such
    // ramps, so nesting both deepens step by step and drops back to the margin at once.
    for (int i = 0; i < 3000; ++i) s += std::string(i % 200, ' ') + "- end\n";
    v.push_back({"deep lists", s});
  }
  v.push_back({"nested list markers", repeat("- ", 5000) + "end"});
  v.push_back({"unclosed emphasis", repeat("*a _b **c __d ~~e ", 4000) + "end"});
  v.push_back({"unclosed brackets", repeat("[", 30000) + "end"});
  v.push_back({"unclosed images", repeat("![a](", 10000) + "end"});
  v.push_back({"unclosed references", repeat("[a][", 10000) + "end"});
  v.push_back({"nested brackets", repeat("[", 5000) + "end" + repeat("](x)", 5000)});
  v.push_back({"nested emphasis", repeat("*a ", 5000) + "end" + repeat(" b*", 5000)});
  v.push_back({"unclosed angles", repeat("<a ", 20000) + "end"});
  v.push_back({"unclosed math", repeat("$$ $ ", 10000) + "end"});
  {
    std::string s;
    // The runs have 399 different lengths, 1 to 399. A code span closes only at a run of its
    // opener's length, so no run here finds a partner and each one is a fresh failed search.
    for (int i = 1; i < 400; ++i) s += std::string(static_cast<size_t>(i), '`') + "x ";
    v.push_back({"backtick runs of every length", s + "end"});
  }
  {
    std::string s;
    for (int i = 3; i < 300; ++i) s += std::string(static_cast<size_t>(i), '`') + "\n";
    v.push_back({"unclosed fences", s + "end"});
  }
  v.push_back({"unclosed fences with info", repeat("```x\ntext\n", 5000) + "end"});
  v.push_back({"quoted fences", repeat("> ```\n", 5000) + "end"});
  v.push_back({"unclosed html blocks", repeat("<div>\n", 10000) + "end"});
  v.push_back({"unclosed comments", repeat("<!-- ", 10000) + "end"});
  v.push_back({"unclosed comment blocks", repeat("<!--\n\n", 10000) + "end"});
  v.push_back({"unclosed scheme autolinks", repeat("<ab:", 20000) + " end"});
  v.push_back({"long line", std::string(300000, 'a') + " end"});
  v.push_back({"long line of spaces", std::string(300000, ' ') + "end"});
  v.push_back({"long autolink line", repeat("http://a.b/(c) ", 20000) + "end"});
  v.push_back({"many pipes", repeat("|", 100000) + "\n" + repeat("|---", 1000) + "\nend"});
  // The header has 2000 columns and 20000 rows follow with one cell each. Filling every row up
  // would write 40 million cells from about 76 KB of input, while the size check allows about 5.9
  // million bytes.
  v.push_back({"wide table, short rows",
               "|" + repeat(" a |", 2000) + "\n|" + repeat("---|", 2000) + "\n" + repeat("x|\n", 20000) + "\nend"});
  v.push_back({"repeated headings", repeat("# a\n", 20000) + "end"});
  v.push_back({"definitions with indented blocks", repeat("T\n: d\n\n    x\n\n    - y\n\n: e\n\n", 10000) + "end"});
  v.push_back({"definitions in nested items", repeat("- T\n\n  :\td\n", 5000) + repeat("  ", 5000) + "end"});
  // The length 8 must be given: built from the bare literal, the view would end at the first NUL
  // and hold only "a".
  v.push_back({"nul bytes", repeat(std::string_view("a\0*\0[\0`\0", 8), 5000) + "end"});
  {
    // The fixed seed makes each run build the same inputs, so a failure can be repeated. The
    // markup below draws on from the same generator, so changing the number of random bytes
    // changes that input as well.
    std::mt19937 rng(7);
    std::string s;
    // The cast keeps the low eight bits of each number, so NUL bytes and broken UTF-8 sequences
    // turn up among the rest.
    for (int i = 0; i < 200000; ++i) s.push_back(static_cast<char>(rng()));
    v.push_back({"random bytes", s + "\n\nend"});
    std::string m;
    const char* atoms[] = {"*", "_",  "~", "`", "[", "]", "(",  ")",  "!", "<",  ">",       "&",  "#",
                           "$", "\\", "|", ":", "-", " ", "\n", "\t", "a", "1.", "http://", "\"", "'"};
    // The index is taken modulo the size of the table, so an atom can be added without touching
    // this line.
    for (int i = 0; i < 100000; ++i) m += atoms[rng() % std::size(atoms)];
    v.push_back({"random markup", m + "\n\nend"});
  }
  v.push_back({"deep mixed emphasis", repeat("*_**__", 5000) + "end" + repeat("__**_*", 5000)});
  v.push_back({"closers without openers", repeat("a* b_ c** d__ ", 10000) + "end"});
  v.push_back({"openers inside words", repeat("a_b*c", 20000) + "end"});
  v.push_back({"links inside link texts", repeat("[", 5000) + repeat("[a](b)]", 5000) + "end"});
  v.push_back({"nested images", repeat("![", 5000) + "end" + repeat("](x)", 5000)});
  v.push_back({"unclosed titles", repeat("[a](b \"", 10000) + repeat("[a](b (", 10000) + "end"});
  v.push_back({"unclosed spaced destinations", repeat("![a](b c ", 10000) + "end"});
  // The definition of x gives the document one known reference, while the long labels are never
  // closed.
  v.push_back({"long reference labels", repeat("[a][" + std::string(900, 'x'), 300) + "end\n\n[x]: /u"});
  v.push_back({"shortcut references", repeat("[" + std::string(500, 'y') + "]", 2000) + "end\n\n[x]: /u"});
  {
    std::string s;
    // These are 300 further lengths without a pair, 1000 to 1299, to go with the short runs above.
    for (int i = 1000; i < 1300; ++i) s += std::string(static_cast<size_t>(i), '`') + "x ";
    v.push_back({"long backtick runs", s + "end"});
  }
  v.push_back({"unclosed attribute values", repeat("<a b=\"", 10000) + repeat("<a b='", 10000) + "end"});
  v.push_back({"unclosed html constructs", repeat("<? <![CDATA[ <!X ", 10000) + "end"});
  v.push_back({"unclosed autolinks", repeat("<a@b.", 10000) + repeat("<http://a", 10000) + "end"});
  v.push_back({"quotes over blank runs", repeat("> a\n\n\n\n", 20000) + "end"});
  v.push_back({"alternating containers", repeat("- > ", 5000) + "end"});
  v.push_back({"definition chains", repeat("t\n: d\n: ", 20000) + "end"});
  v.push_back({"unclosed reference titles", repeat("[a]: /u \"x\n", 20000) + "end"});
  v.push_back({"empty items", repeat("-\n", 50000) + "end"});
  v.push_back({"html block starts", repeat("<?\n<![CDATA[\n<!x\n<script>\n", 10000) + "end"});
  v.push_back({"invalid utf-8", repeat("\xC3\x28 \xE2\x82 \xF0\x28\x8C\x28 \xFF # \xC0\xAF\n", 5000) + "end"});
  return v;
}

TEST(HostileInput, RendersKeepingTextWithLinearOutput) {
  for (const Hostile& h : hostileInputs()) {
    std::string html = ToHTML(h.md);
    EXPECT_NE(html.find("end"), std::string::npos) << h.name;
    // The bound is 64 bytes of output per input byte plus 1 MiB, which leaves room for fixed costs
    // on small inputs. For "deep quotes with spaces", 10003 bytes in, it comes to 1688768 bytes;
    // output growing with the square of the input would pass it.
    EXPECT_LE(html.size(), 64 * h.md.size() + (1 << 20)) << h.name;
  }
}

// This takes the two-step path, Parse and then RenderHTML, with a hook that edits nodes during
// rendering. It checks no size.
TEST(HostileInput, HookedRenderingSurvivesTheSameInputs) {
  for (const Hostile& h : hostileInputs()) {
    Document doc = Parse(h.md);
    size_t calls = 0;
    std::string html = RenderHTML(doc, [&](std::string&, Node& n, bool entering) -> HookResult {
      ++calls;
      // The assignment replaces the image's whole attribute list, and it is done on entering only,
      // so leaving the node does not repeat it.
      if (n.kind == NodeKind::Image && entering) n.attrs() = {{"srcset", "s"}};
      return {};
    });
    // Without this check, a renderer that never called the hook would still pass.
    EXPECT_GT(calls, 0u) << h.name;
    EXPECT_NE(html.find("end"), std::string::npos) << h.name;
  }
}

}  // namespace
}  // namespace davsite::markdown
