// The block rules: each case renders a few lines and expects a fragment of the output (or
// the whole of it), for the constructs the block pass recognises.
#include <gtest/gtest.h>

#include <string>

#include "markdown/markdown.h"
#include "render_table.h"

namespace davsite::markdown {
namespace {

using testing::ExpectRenders;
using testing::Match;

// Indentation is counted from where an item's text begins. In "- a" that is column 2, so six
// spaces before "code" leave four, enough for indented code. In "-     code" one of the five
// spaces belongs to the marker and the other four make the code. Looseness spreads over the list:
// a blank line inside the first item also puts b in p tags. White space in the output counts too,
// as a nested list follows its item's text after an empty line, a quote after a single newline.
TEST(BlockRules, ListItems) {
  ExpectRenders(
      {
          {"second paragraph indented to the fifth column", "- one\n\n    two",
           "<ul>\n<li><p>one</p>\n\n<p>two</p></li>\n</ul>"},
          {"wide marker keeps its paragraphs", "1.  one\n\n    two", "<li><p>one</p>\n\n<p>two</p></li>"},
          {"nested markers on one line", "- - foo", "<ul>\n<li>\n\n<ul>\n<li>foo</li>\n</ul></li>\n</ul>"},
          {"empty item", "- a\n-\n- c", "<li>a</li>\n<li></li>\n<li>c</li>"},
          {"item text on the line after the marker", "-\n  foo\n-\n  bar", "<li>foo</li>\n<li>bar</li>"},
          {"quote inside an item", "- a\n  > b", "<li>a\n<blockquote>\n<p>b</p>\n</blockquote>"},
          {"three levels, two-space steps", "- a\n  - b\n    - c", "<li>b\n\n<ul>\n<li>c</li>\n</ul></li>"},
          {"bullet change starts a list", "- a\n+ b", "<ul>\n<li>a</li>\n</ul>\n\n<ul>\n<li>b</li>\n</ul>"},
          {"delimiter change starts a list", "1. a\n1) b", "<ol>\n<li>a</li>\n</ol>\n\n<ol>\n<li>b</li>\n</ol>"},
          {"loose from a blank line inside an item", "- a\n\n      code\n- b",
           "<li><p>a</p>\n\n<pre><code>code\n</code></pre></li>\n\n<li><p>b</p></li>"},
          {"item starting with indented code", "-     code", "<li>\n<pre><code>code\n</code></pre></li>"},
          {"lazy continuation", "- a\nb", "<li>a\nb</li>"},
      },
      Match::Contains);
}

// Two kinds of ending are told apart. A block opened by an ordinary tag stops at a blank line, so
// *x* inside details is Markdown again and the closing tag starts a block of its own. Script, pre,
// style, processing instructions and CDATA run through blank lines to their own end marker. A
// doctype ends on its line. A lone span or custom tag opens a block only where no paragraph is
// open, whereas div may cut one short.
TEST(BlockRules, HtmlBlocks) {
  ExpectRenders(
      {
          {"details and summary", "<details>\n<summary>S</summary>\n\n*x*\n</details>",
           "<details>\n<summary>S</summary>\n\n<p><em>x</em></p>\n\n</details>"},
          {"upper-case tag", "<DIV CLASS=\"a\">\n*x*\n</DIV>", "<DIV CLASS=\"a\">\n*x*\n</DIV>"},
          {"doctype", "<!DOCTYPE html>\ntext", "<!DOCTYPE html>\n\n<p>text</p>"},
          {"script keeps blank lines", "<script>\nlet a;\n\nlet b;\n</script>\nafter",
           "<script>\nlet a;\n\nlet b;\n</script>\n\n<p>after</p>"},
          {"pre keeps blank lines", "<pre>\n*a*\n\n*b*\n</pre>", "<pre>\n*a*\n\n*b*\n</pre>"},
          {"style", "<style\n  type=\"text/css\">\n\nh1 {}\n</style>",
           "<style\n  type=\"text/css\">\n\nh1 {}\n</style>"},
          {"processing instruction", "<?php\n\necho 1;\n?>\nok", "<?php\n\necho 1;\n?>\n\n<p>ok</p>"},
          {"cdata", "<![CDATA[\na\n\nb\n]]>", "<![CDATA[\na\n\nb\n]]>"},
          {"any complete tag alone on its line", "<custom-tag>\n*x*\n\ny", "<custom-tag>\n*x*\n\n<p>y</p>"},
          {"a lone inline tag does not interrupt a paragraph", "a\n<span>\nb", "<p>a\n<span>\nb</p>"},
          {"a block tag interrupts a paragraph", "a\n<div>\nb", "<p>a</p>\n\n<div>\nb"},
      },
      Match::Contains);
}

// A fence closes on a run of the same character at least as long as the opening one: after four
// backticks, three are content and five close. The opening fence's indent is taken off the content
// lines, so with an indent of two "    b" keeps two spaces, and the closing fence may be indented
// differently. An unclosed block still ends in a newline. A backtick in the info string turns the
// would-be fence into paragraph text.
TEST(BlockRules, FencedCode) {
  ExpectRenders(
      {
          {"info up to the first space", "```go main.go\nx\n```", "<pre><code class=\"language-go\">x\n</code></pre>"},
          {"attributes after the language", "```js title=\"x.js\"\n<b>\n```",
           "<pre><code class=\"language-js\">&lt;b&gt;\n</code></pre>"},
          {"braces after the language", "```python {.numberLines}\nx\n```", "<code class=\"language-python\">"},
          {"info up to a tab", "~~~ruby\tx\ny\n~~~", "<code class=\"language-ruby\">y\n</code>"},
          {"four tildes", "~~~~\n~~~\n~~~~", "<pre><code>~~~\n</code></pre>"},
          {"closing fence at least as long", "````\na\n```\n`````", "<pre><code>a\n```\n</code></pre>"},
          {"indented fence loses its indent", "  ```\n  a\n    b\n ```", "<pre><code>a\n  b\n</code></pre>"},
          {"unclosed fence runs to the end", "```\na\n\nb", "<pre><code>a\n\nb\n</code></pre>"},
          {"backtick fence info holds no backtick", "``` a`b\nc", "b\nc</p>"},
      },
      Match::Contains);
}

// Cells are split at unescaped pipes and the backslash is then dropped, so "a \| b | c" counts as
// two cells and matches the two columns of the delimiter line. The delimiter line claims just the
// line above it as header, and earlier lines stay a paragraph.
TEST(BlockRules, Tables) {
  ExpectRenders(
      {
          {"escaped pipe in the header", "| a \\| b | c |\n|---|---|\n| 1 | 2 |", "<th>a | b</th>\n<th>c</th>"},
          {"escaped pipe in a cell", "| a | b |\n|---|---|\n| x \\| y | z |", "<td>x | y</td>\n<td>z</td>"},
          {"header after paragraph lines", "text\n| a | b |\n|---|---|", "<p>text</p>\n\n<table>"},
          {"inside a quote", "> | a | b |\n> |---|---|\n> | 1 | 2 |", "<blockquote>\n<table>"},
      },
      Match::Contains);
}

// Tabs advance to the next multiple of four columns and may be used up in part. After "- foo", two
// tabs reach column 8: the item takes two columns, the code indent four, and two remain as spaces.
// After ">", the quote takes columns 0 and 1, and of the six left the code takes four. A tab
// within the code text itself is kept as a tab.
TEST(BlockRules, Tabs) {
  ExpectRenders(
      {
          {"tab-indented code", "\tfoo\tbar", "<pre><code>foo\tbar\n</code></pre>"},
          {"tab after spaces", "  \tfoo", "<pre><code>foo\n</code></pre>"},
          {"tab stops inside an item", "- foo\n\n\t\tbar", "<pre><code>  bar\n</code></pre>"},
          {"tabs between quote markers", ">\t\tfoo", "<blockquote>\n<pre><code>  foo\n</code></pre>"},
          {"tab after the heading run", "#\tFoo", "<h1 id=\"foo\">Foo</h1>"},
          {"tabs in a rule", "*\t*\t*\t", "<hr>"},
          {"tab to the nested item", " - foo\n   - bar\n\t - baz", "<li>bar\n\n<ul>\n<li>baz</li>"},
      },
      Match::Contains);
}

// Without its marker, a line stays in a quote or item only as plain text continuing an open
// paragraph; a list marker, a quote marker or indented code closes the container. That is why
// "---" after "- a" is a rule: the paragraph it could underline lies inside the item. An escaped
// hash also shields the run behind it, so "a \###" keeps three hashes and loses the backslash.
TEST(BlockRules, QuotesHeadingsRulesCode) {
  ExpectRenders(
      {
          {"lazy paragraph line", "> a\nb", "<blockquote>\n<p>a\nb</p>\n</blockquote>"},
          {"no laziness for a list", "> - a\n- b", "</ul>\n</blockquote>\n\n<ul>\n<li>b</li>"},
          {"no laziness for code", ">     a\n    b", "<pre><code>a\n</code></pre>\n</blockquote>\n\n<pre><code>b"},
          {"quote ends an item's text", "- a\n> b", "<li>a</li>\n</ul>\n\n<blockquote>"},
          {"setext heading of two lines", "a\nb\n===", "<h1 id=\"a-b\">a\nb</h1>"},
          {"setext underline after a list item is a rule", "- a\n---", "</ul>\n\n<hr>"},
          {"atx closing run needs nothing before it", "## a ##", "<h2 id=\"a\">a</h2>"},
          {"escaped closing hash stays", "# a \\#", "<h1 id=\"a\">a #</h1>"},
          {"closing run after an escaped hash stays", "## a \\###", "<h2 id=\"a\">a ###</h2>"},
          {"empty atx heading", "## \nx", "<h2 id=\"empty\"></h2>"},
          {"rule with spaces", " - - -", "<hr>"},
          {"rule wins over a list", "* * *", "<hr>"},
          {"indented code drops trailing blank lines", "    a\n\n\n", "<pre><code>a\n</code></pre>"},
          {"code keeps interior blank lines", "    a\n\n    b", "<pre><code>a\n\nb\n</code></pre>"},
      },
      Match::Contains);
}

// A line opens a block only if its text starts with one of a few characters; the others
// skip every block test. Each of those characters, right after a paragraph line.
TEST(BlockRules, EachBlockStartAfterAParagraphLine) {
  // There is no blank line before the second line, so a start character dropped from the quick
  // check would leave that line in the paragraph and fail its row. Some starts also claim the line
  // above: an underline makes it a heading, a delimiter line a table header, a colon a term. "--"
  // is long enough for an underline though too short for a rule. The last row is the
  // counter-check.
  ExpectRenders(
      {
          {"quote", "p\n> q", "<p>p</p>\n\n<blockquote>"},
          {"atx heading", "p\n# h", "<h1 id=\"h\">h</h1>"},
          {"backtick fence", "p\n```\nc\n```", "<pre><code>c\n</code></pre>"},
          {"tilde fence", "p\n~~~\nc\n~~~", "<pre><code>c\n</code></pre>"},
          {"html block", "p\n<div>\nx", "<p>p</p>\n\n<div>"},
          {"setext with =", "p\n==", "<h1 id=\"p\">p</h1>"},
          {"setext with -", "p\n--", "<h2 id=\"p\">p</h2>"},
          {"rule with *", "p\n***", "<p>p</p>\n\n<hr>"},
          {"rule with _", "p\n___", "<p>p</p>\n\n<hr>"},
          {"bullet *", "p\n* i", "<ul>\n<li>i</li>"},
          {"bullet +", "p\n+ i", "<ul>\n<li>i</li>"},
          {"bullet -", "p\n- i", "<ul>\n<li>i</li>"},
          {"ordered list", "p\n1. i", "<ol>\n<li>i</li>"},
          {"table under a header line", "p | q\n--- | ---", "<th>p</th>\n<th>q</th>"},
          {"table from an underline with a colon", "| a |\n:--- |", "<th align=\"left\">a</th>"},
          {"definition", "p\n: d", "<dt>p</dt>"},
          {"math block", "p\n$$\nx\n$$", "math display"},
          {"no block from a letter", "p\nq", "<p>p\nq</p>"},
      },
      Match::Contains);
}

// A paragraph keeps its text as a slice of the source while its lines follow one another
// whole; a line taken from inside a container or after a prefix makes it a copy.
TEST(BlockRules, ParagraphTextAcrossContainerPrefixes) {
  // In the first row "> " stands between b and c in the source, so a plain slice would carry the
  // marker into the text. The last two rows shorten a paragraph instead: a definition leaves from
  // the front, so the heading and its id hold just "Head", and the table takes its header line
  // from the end.
  ExpectRenders(
      {
          {"lazy line then a quoted one", "> a\nb\n> c", "<blockquote>\n<p>a\nb\nc</p>\n</blockquote>"},
          {"indented continuation", "a\n   b\nc", "<p>a\nb\nc</p>"},
          {"reference definition before a setext heading", "[x]: /u\nHead\n===\n[l][x]",
           "<h1 id=\"head\">Head</h1>\n\n<p><a href=\"/u\">l</a></p>"},
          {"table after two paragraph lines", "a\nb\n| h |\n|---|", "<p>a\nb</p>\n\n<table>"},
      },
      Match::Contains);
}

// Labels are compared with case ignored and runs of white space, line ends included, taken as one
// space, so "A  b" matches "a\nB" while the link text stays as typed. A definition needs the start
// of a paragraph and nothing after its title. Once it is taken out, "===" has no text left to
// underline and becomes a paragraph.
TEST(BlockRules, ReferenceDefinitions) {
  ExpectRenders(
      {
          {"title on the next line", "[a]:\n/u\n'T'\n\n[a]", "<a href=\"/u\" title=\"T\">a</a>"},
          {"angle-bracket destination", "[a]: <my url>\n\n[a]", "<a href=\"my url\""},
          {"first definition wins", "[a]: /one\n[a]: /two\n\n[a]", "<a href=\"/one\""},
          {"label white space collapses", "[A  b]: /u\n\n[a\nB]", "<a href=\"/u\">a\nB</a>"},
          {"not after paragraph text", "x\n[a]: /u\n\n[a]", "<p>x\n[a]: /u</p>"},
          {"bad title leaves the line as text", "[a]: /u \"t\" x\n\n[a]", "<p>[a]: /u"},
          {"definition then heading", "[a]: /u\n===", "<p>===</p>"},
      },
      Match::Contains);
}

}  // namespace
}  // namespace davsite::markdown
