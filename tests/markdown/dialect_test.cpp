// The dialect and the HTML conventions, one small document per behaviour. Each group is a
// table of Markdown and the exact fragment it renders to.
#include <gtest/gtest.h>

#include <string>

#include "markdown/markdown.h"
#include "render_table.h"

namespace davsite::markdown {
namespace {

using testing::ExpectRenders;

// References are decoded to UTF-8 first and the result is escaped for HTML, so "&amp;" comes out
// unchanged instead of doubly escaped. Zero, surrogates and values above 0x10FFFF become U+FFFD.
// Text needs the closing semicolon, but a link destination does not: "&copy=3" is decoded there.
TEST(Dialect, CharacterReferencesShowAsTheirCharacters) {
  ExpectRenders({
      {"named", "&copy; &auml; &Auml;", "<p>\xC2\xA9 \xC3\xA4 \xC3\x84</p>\n"},
      {"numeric", "&#169; &#xA9; &#XA9;", "<p>\xC2\xA9 \xC2\xA9 \xC2\xA9</p>\n"},
      {"invalid code points", "&#0; &#xD800; &#x110000;", "<p>\xEF\xBF\xBD \xEF\xBF\xBD \xEF\xBF\xBD</p>\n"},
      {"escaped again after decoding", "&amp; &lt; &gt;", "<p>&amp; &lt; &gt;</p>\n"},
      // A quote written as a reference is meant literally: no smart quotes.
      {"no smart punctuation", "&quot;x&quot; -- &#45;&#45;", "<p>&quot;x&quot; &ndash; --</p>\n"},
      {"unknown or unterminated stay text", "&bogus; &copy 1", "<p>&amp;bogus; &amp;copy 1</p>\n"},
      {"in link destinations", "[a](/x?a=1&amp;b=2&copy=3)", "<p><a href=\"/x?a=1&amp;b=2\xC2\xA9=3\">a</a></p>\n"},
      {"not in code", "`&copy;`", "<p><code>&amp;copy;</code></p>\n"},
  });
}

// Unlike emphasis, a pair of double tildes also works inside a word. A single tilde or a pair
// without a partner is printed as typed.
TEST(Dialect, Strikethrough) {
  ExpectRenders({
      {"double tilde pairs", "~~a b~~ c", "<p><del>a b</del> c</p>\n"},
      {"single tilde is text", "a ~b~ c ~ d", "<p>a ~b~ c ~ d</p>\n"},
      {"inside a word", "in~~ter~~national", "<p>in<del>ter</del>national</p>\n"},
      {"unclosed", "a ~~ b", "<p>a ~~ b</p>\n"},
  });
}

// Schemes match in either case but are printed as written. A closing bracket belongs to the
// address while it has a partner inside: "c_(d)" keeps its bracket and leaves the next one to the
// sentence. An address in angle brackets gains "mailto:" in the href, not in the visible text.
TEST(Dialect, Autolinks) {
  ExpectRenders({
      {"schemes in either case", "http://a.b HTTPS://A.B ftp://f.g mailto:x@y.z file:///etc/hosts FILE://h/p",
       "<p><a href=\"http://a.b\" target=\"_blank\">http://a.b</a> "
       "<a href=\"HTTPS://A.B\" target=\"_blank\">HTTPS://A.B</a> "
       "<a href=\"ftp://f.g\" target=\"_blank\">ftp://f.g</a> "
       "<a href=\"mailto:x@y.z\" target=\"_blank\">mailto:x@y.z</a> "
       "<a href=\"file:///etc/hosts\" target=\"_blank\">file:///etc/hosts</a> "
       "<a href=\"FILE://h/p\" target=\"_blank\">FILE://h/p</a></p>\n"},
      {"trailing punctuation and brackets", "(see http://a.b/c_(d)) and http://x.y, z",
       "<p>(see <a href=\"http://a.b/c_(d)\" target=\"_blank\">http://a.b/c_(d)</a>) and "
       "<a href=\"http://x.y\" target=\"_blank\">http://x.y</a>, z</p>\n"},
      {"not inside a word", "xhttp://a.b", "<p>xhttp://a.b</p>\n"},
      {"other schemes stay text", "gopher://a.b ssh://c", "<p>gopher://a.b ssh://c</p>\n"},
      {"angle brackets", "<https://a.b/c> <me@x.org>",
       "<p><a href=\"https://a.b/c\" target=\"_blank\">https://a.b/c</a> "
       "<a href=\"mailto:me@x.org\" target=\"_blank\">me@x.org</a></p>\n"},
  });
}

// A run of three is split by whichever closer comes first. In "***a** b*" the two stars after a
// pair with the inner two, which leaves one star for the outer em; in "***a* b**" it is the
// reverse. When three meet three, strong goes outside. Stars inside a word are literal, just as
// underscores are.
TEST(Dialect, EmphasisNests) {
  ExpectRenders({
      {"strong inside emphasis", "*italic **bold** inside*", "<p><em>italic <strong>bold</strong> inside</em></p>\n"},
      {"emphasis inside strong", "**bold *it* x**", "<p><strong>bold <em>it</em> x</strong></p>\n"},
      {"triple run, strong first", "***a** b*", "<p><em><strong>a</strong> b</em></p>\n"},
      {"triple run, emphasis first", "***a* b**", "<p><strong><em>a</em> b</strong></p>\n"},
      {"both at once", "***a***", "<p><strong><em>a</em></strong></p>\n"},
      {"closing runs merged", "*a **b***", "<p><em>a <strong>b</strong></em></p>\n"},
      {"underscores", "_a __b__ c_", "<p><em>a <strong>b</strong> c</em></p>\n"},
      {"no intra-word emphasis", "snake_case_name and 2*3*4", "<p>snake_case_name and 2*3*4</p>\n"},
      {"opening needs a non-space", "a * b * c", "<p>a * b * c</p>\n"},
      {"unclosed", "*a **b", "<p>*a **b</p>\n"},
  });
}

// A fence at the margin is not lazy text, so it ends the list with or without a blank line before
// it. Indented by two it reaches the item's text column and stays inside. The blank line within
// that code does not make the list loose: item and next get no p tags.
TEST(Dialect, FencedBlockAfterListItemEndsTheList) {
  ExpectRenders({
      {"right after an item", "- item\n```\ncode\n```\nafter",
       "<ul>\n<li>item</li>\n</ul>\n\n<pre><code>code\n</code></pre>\n\n<p>after</p>\n"},
      {"after a blank line", "- item\n\n```\ncode\n```",
       "<ul>\n<li>item</li>\n</ul>\n\n<pre><code>code\n</code></pre>\n"},
      {"indented into the item", "- item\n  ```\n  code\n\n  more\n  ```\n- next",
       "<ul>\n<li>item\n<pre><code>code\n\nmore\n</code></pre></li>\n<li>next</li>\n</ul>\n"},
  });
}

// A generated id is lower-cased beyond ASCII too, and a run of other characters becomes one
// hyphen, with none at the end: "C++ / C#" gives "c-c". Its last hash is taken as a closing run. A
// taken id gets "-1" appended until it is free, so the third heading tries top, then top-1, and
// ends as top-1-1. The literals are split because "\x9C" would otherwise swallow the "be" of "ber"
// as hex digits.
TEST(Dialect, Headings) {
  ExpectRenders({
      {"levels and closing hashes", "## Contact ##\n####### seven",
       "<h2 id=\"contact\">Contact</h2>\n\n<p>####### seven</p>\n"},
      {"space required", "#tag\n# tag", "<p>#tag</p>\n\n<h1 id=\"tag\">tag</h1>\n"},
      {"generated ids",
       "# \xC3\x9C"
       "ber uns!\n# C++ / C#\n# !!!\n# ?\?\?",
       "<h1 id=\"\xC3\xBC"
       "ber-uns\">\xC3\x9C"
       "ber uns!</h1>\n\n<h1 id=\"c-c\">C++ / C</h1>\n\n"
       "<h1 id=\"empty\">!!!</h1>\n\n<h1 id=\"empty-1\">?\?\?</h1>\n"},
      {"explicit id", "# Title {#top}", "<h1 id=\"top\">Title</h1>\n"},
      {"explicit and generated stay unique", "# A {#top}\n# Top\n# top",
       "<h1 id=\"top\">A</h1>\n\n<h1 id=\"top-1\">Top</h1>\n\n<h1 id=\"top-1-1\">top</h1>\n"},
      {"underlined", "x\n===\ny\n---", "<h1 id=\"x\">x</h1>\n\n<h2 id=\"y\">y</h2>\n"},
  });
}

// Destinations that are empty or start with "#", "/", "./" or "../" stay in the tab. "//cdn/x"
// names another host despite its leading slash, so it must be told apart from "/de/other"; the
// bare "other" opens a new tab too. Attributes come in the order href, target, title.
TEST(Dialect, Links) {
  ExpectRenders({
      {"relative destinations keep the tab", "[a](#top) [b](/de/other) [c](./x) [d](../y) [e](/) [f]()",
       "<p><a href=\"#top\">a</a> <a href=\"/de/other\">b</a> <a href=\"./x\">c</a> "
       "<a href=\"../y\">d</a> <a href=\"/\">e</a> <a href=\"\">f</a></p>\n"},
      {"everything else opens a new tab", "[a](other) [b](//cdn/x) [c](https://e.com \"T\")",
       "<p><a href=\"other\" target=\"_blank\">a</a> <a href=\"//cdn/x\" target=\"_blank\">b</a> "
       "<a href=\"https://e.com\" target=\"_blank\" title=\"T\">c</a></p>\n"},
      {"references, case-insensitive", "[x][Id] [Id][] [id]\n\n[id]: /u \"T\"",
       "<p><a href=\"/u\" title=\"T\">x</a> <a href=\"/u\" title=\"T\">Id</a> "
       "<a href=\"/u\" title=\"T\">id</a></p>\n"},
      {"undefined reference stays text", "[nope] and [x][nope]", "<p>[nope] and [x][nope]</p>\n"},
      {"escaped destination", "[a](/x\\_y)", "<p><a href=\"/x_y\">a</a></p>\n"},
  });
}

// Emphasis marks in a description stay literal because an attribute cannot hold tags, yet escaping
// and smart quotes still apply. Without a title the attribute is left out, not written empty.
TEST(Dialect, Images) {
  ExpectRenders({
      {"description keeps its characters only", "![Sea *x* & \"y\"](https://e.com/s.jpg \"Big\")",
       "<p><img src=\"https://e.com/s.jpg\" alt=\"Sea *x* &amp; &ldquo;y&rdquo;\" title=\"Big\" "
       "/></p>\n"},
      {"no title", "![a](b.png)", "<p><img src=\"b.png\" alt=\"a\" /></p>\n"},
  });
}

// Four spaces start code even straight after a paragraph line, without a blank line between. A
// code span opened by two backticks may hold single ones, and the spaces next to its delimiters
// go. Math is escaped for HTML, but "--" must reach the output unchanged. After display math the
// next paragraph follows with no newline between.
TEST(Dialect, CodeAndMath) {
  ExpectRenders({
      {"info string", "```go\nx := 1\n```", "<pre><code class=\"language-go\">x := 1\n</code></pre>\n"},
      {"info string in braces, up to the first space", "``` {c++ extra}\nx\n```",
       "<pre><code class=\"language-c++\">x\n</code></pre>\n"},
      {"indented code right after a paragraph line", "Para\n    code",
       "<p>Para</p>\n\n<pre><code>code\n</code></pre>\n"},
      {"code span trims spaces", "`` a `b` ``", "<p><code>a `b`</code></p>\n"},
      {"inline math is escaped, not smart", "$a < b -- c$",
       "<p><span class=\"math inline\">\\(a &lt; b -- c\\)</span></p>\n"},
      {"display math", "$$\nx^2\n$$\n\nafter",
       "<p><span class=\"math display\">\\[\nx^2\n\\]</span></p><p>after</p>\n"},
  });
}

// Three dashes must be tried before two, or "---" would give an en dash and a stray hyphen. A
// fraction needs a boundary on both sides: the second slash rules out 1/2/2003 and the letter
// rules out x1/2.
TEST(Dialect, SmartPunctuation) {
  ExpectRenders({
      {"quotes, dashes, ellipses, symbols", "\"Hi,\" it's 'q' -- a --- b... . . . (C) (r) (Tm)",
       "<p>&ldquo;Hi,&rdquo; it&rsquo;s &lsquo;q&rsquo; &ndash; a &mdash; b&hellip; &hellip; "
       "&copy; &reg; &trade;</p>\n"},
      {"fractions of any numbers, not dates", "22/7 1/2/2003 x1/2",
       "<p><sup>22</sup>&frasl;<sub>7</sub> 1/2/2003 x1/2</p>\n"},
      {"not in code", "`\"q\" -- 1/2` and\n\n    \"q\" -- 1/2",
       "<p><code>&quot;q&quot; -- 1/2</code> and</p>\n\n<pre><code>&quot;q&quot; -- 1/2\n</code></pre>\n"},
  });
}

// CR LF counts as one line end. Taken as two, "a\r\nb" would hold a blank line and split the
// paragraph. A hard break drops its backslash or spaces and keeps the newline after br.
TEST(Dialect, LineBreaks) {
  ExpectRenders({
      {"backslash and two spaces", "a\\\nb  \nc\nd", "<p>a<br>\nb<br>\nc\nd</p>\n"},
      {"crlf and cr", "a\r\nb\rc\r\n\r\nd", "<p>a\nb\nc</p>\n\n<p>d</p>\n"},
  });
}

// A blank line before a list of another kind does not loosen the list it ends, so a and b get no p
// tags. Two quotes parted by a blank line merge into one blockquote. A short table row is filled
// up with empty cells that keep their column's alignment.
TEST(Dialect, Blocks) {
  ExpectRenders({
      {"loose and tight lists", "- a\n- b\n\n1. c\n\n2. d",
       "<ul>\n<li>a</li>\n<li>b</li>\n</ul>\n\n<ol>\n<li><p>c</p></li>\n\n<li><p>d</p></li>\n</ol>\n"},
      {"ordered lists always start at 1", "3. a\n4. b", "<ol>\n<li>a</li>\n<li>b</li>\n</ol>\n"},
      {"nested list", "* a\n    * b\n* c", "<ul>\n<li>a\n\n<ul>\n<li>b</li>\n</ul></li>\n<li>c</li>\n</ul>\n"},
      {"tight definition list", "Term\n: def", "<dl>\n<dt>Term</dt>\n<dd>def</dd>\n</dl>\n"},
      {"quote with lazy line", "> a\nlazy\n\n> b", "<blockquote>\n<p>a\nlazy</p>\n\n<p>b</p>\n</blockquote>\n"},
      {"table alignment", "| a | b | c |\n|:--|--:|:-:|\n| 1 | 2 |",
       "<table>\n<thead>\n<tr>\n<th align=\"left\">a</th>\n<th align=\"right\">b</th>\n"
       "<th align=\"center\">c</th>\n</tr>\n</thead>\n\n<tbody>\n<tr>\n<td align=\"left\">1</td>\n"
       "<td align=\"right\">2</td>\n<td align=\"center\"></td>\n</tr>\n</tbody>\n</table>\n"},
      {"raw html", "<div>\n*raw*\n</div>\n\ntext <span class=\"x\">*in*</span> <!-- c -->",
       "<div>\n*raw*\n</div>\n\n<p>text <span class=\"x\"><em>in</em></span> <!-- c --></p>\n"},
      {"horizontal rule", "a\n\n***\n", "<p>a</p>\n\n<hr>\n"},
  });
}

// A definition is loose (its text in p tags) when a blank line stands between it and its
// term or the definition before, or between two of its own blocks; a blank line between
// entries changes neither.
TEST(Dialect, DefinitionLists) {
  // Looseness is settled per definition, not for the whole list as with items: one and two stay
  // tight beside loose. After a blank line, content needs four spaces, which are removed before it
  // is parsed; otherwise the indented fence would show as code text. A list inside a loose
  // definition can itself be tight.
  ExpectRenders({
      {"indented paragraph after a blank line", "Term\n: Definition\n\n    second paragraph",
       "<dl>\n<dt>Term</dt>\n<dd><p>Definition</p>\n\n<p>second paragraph</p></dd>\n</dl>\n"},
      {"only the definition after a blank line is loose", "Term\n: one\n: two\n\nOther\n\n: loose",
       "<dl>\n<dt>Term</dt>\n<dd>one</dd>\n<dd>two</dd>\n<dt>Other</dt>\n<dd><p>loose</p></dd>\n</dl>\n"},
      {"blank line before a further definition", "Term\n: one\n\n: two",
       "<dl>\n<dt>Term</dt>\n<dd>one</dd>\n<dd><p>two</p></dd>\n</dl>\n"},
      {"blank line between entries", "**Role**, Firm\n: task\n: task\n\n**Role**, Other\n: task\n: task",
       "<dl>\n<dt><strong>Role</strong>, Firm</dt>\n<dd>task</dd>\n<dd>task</dd>\n"
       "<dt><strong>Role</strong>, Other</dt>\n<dd>task</dd>\n<dd>task</dd>\n</dl>\n"},
      {"indented fenced code", "Term\n: Definition\n\n    ```\n    code\n    ```",
       "<dl>\n<dt>Term</dt>\n<dd><p>Definition</p>\n\n<pre><code>code\n</code></pre></dd>\n</dl>\n"},
      {"indented list", "Term\n: one\n\n    - a\n    - b",
       "<dl>\n<dt>Term</dt>\n<dd><p>one</p>\n\n<ul>\n<li>a</li>\n<li>b</li>\n</ul></dd>\n</dl>\n"},
      {"text after a blank line below the fifth column ends it", "Term\n: one\n\n  not in",
       "<dl>\n<dt>Term</dt>\n<dd>one</dd>\n</dl>\n\n<p>not in</p>\n"},
      {"a tab after the colon", "Term\n:\tDefinition", "<dl>\n<dt>Term</dt>\n<dd>Definition</dd>\n</dl>\n"},
  });
  // After a blank line a definition goes on in a list item from the item's column, with a
  // space or a tab after its colon.
  const std::string in_item = "<ul>\n<li>\n\n<dl>\n<dt>item</dt>\n<dd><p>def</p></dd>\n</dl></li>\n</ul>\n";
  // Two spaces bring the colon to the item's text column, and the item's own text becomes the
  // term. The tab counts as the separator after the colon and adds nothing to the definition,
  // hence one expected string for both rows.
  ExpectRenders({
      {"space", "- item\n\n  : def", in_item},
      {"tab", "- item\n\n  :\tdef", in_item},
  });
}

// These rows make sure that the marks of such extensions are printed as typed: a leading percent
// sign, carets, single tildes and an attribute line stay ordinary paragraph text and are neither
// consumed nor turned into tags.
TEST(Dialect, ExtensionsThatAreOff) {
  ExpectRenders({
      {"footnotes, title block, super- and subscript", "% title\n[^1] ^x^ H~2~O", "<p>% title\n[^1] ^x^ H~2~O</p>\n"},
      {"block attributes", "{.class}\npara", "<p>{.class}\npara</p>\n"},
  });
}

}  // namespace
}  // namespace davsite::markdown
