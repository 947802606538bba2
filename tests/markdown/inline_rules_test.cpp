// The inline rules, one table per construct: Markdown in, the paragraph's HTML out.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "markdown/markdown.h"
#include "render_table.h"

namespace davsite::markdown {
namespace {

using testing::ExpectRenders;
using testing::Match;

// A span closes at the next run as long as its opener: in "`a ``b`` c" the single backtick has no
// partner and stays text, while the double pair makes the code. A line ending becomes a space. One
// space is taken from both ends only if both have one and the content is not all spaces, so "`  a
// `" keeps one on each side. A backslash is plain text inside, so it cannot protect the closing
// backtick.
TEST(InlineRules, CodeSpans) {
  ExpectRenders(
      {
          {"`a\nb`", "<code>a b</code>"},
          {"`a\n   b`", "<code>a b</code>"},
          {"` a `", "<code>a</code>"},
          {"`  a  `", "<code> a </code>"},
          {"` a`", "<code> a</code>"},
          {"`  `", "<code>  </code>"},
          {"``a`b``", "<code>a`b</code>"},
          {"`a``b`", "<code>a``b</code>"},
          {"`a ``b`` c", "`a <code>b</code> c"},
          {"`a\\`b", "<code>a\\</code>b"},
          {"`<b>` &amp;", "<code>&lt;b&gt;</code> &amp;"},
          {"*a`*`", "*a<code>*</code>"},
      },
      Match::Paragraph);
}

// The characters beside a run decide whether it can open or close. An underscore between letters
// does neither, Cyrillic letters included; a no-break space counts as a space and a curly quote as
// punctuation. In "*foo**bar*" the inner run could both open and close, and 1 + 2 is a multiple of
// three, so it pairs with neither star and stays text. Surplus markers stay outside the element:
// "**foo*" leaves its spare star in front.
TEST(InlineRules, EmphasisByDelimiterRuns) {
  // Some literals below are split after a hex escape because a following "a" would be read as one
  // more hex digit.
  ExpectRenders(
      {
          {"foo_bar_", "foo_bar_"},
          {"__foo__bar", "__foo__bar"},
          {"_foo_bar_baz_", "<em>foo_bar_baz</em>"},
          {"word_trailing_.", "word<em>trailing</em>."},
          {"*foo**bar**baz*", "<em>foo<strong>bar</strong>baz</em>"},
          {"*foo**bar*", "<em>foo**bar</em>"},
          {"**foo*", "*<em>foo</em>"},
          {"*foo**", "<em>foo</em>*"},
          {"foo**bar**baz", "foo<strong>bar</strong>baz"},
          {"*(*foo*)*", "<em>(<em>foo</em>)</em>"},
          {"a * b *", "a * b *"},
          {"*\xC2\xA0"
           "a*",
           "*\xC2\xA0"
           "a*"},
          {"\xD0\xBF\xD1\x80\xD0\xB8_\xD1\x81\xD1\x82_", "\xD0\xBF\xD1\x80\xD0\xB8_\xD1\x81\xD1\x82_"},
          {"*\xE2\x80\x9C"
           "a\xE2\x80\x9D*",
           "<em>\xE2\x80\x9C"
           "a\xE2\x80\x9D</em>"},
          {"***a***", "<strong><em>a</em></strong>"},
          {"**a **b** c**", "<strong>a <strong>b</strong> c</strong>"},
          {"~~a~~ ~a~ ~~~a~~~", "<del>a</del> ~a~ ~~~a~~~"},
      },
      Match::Paragraph);
}

// A well-formed tag, comment or declaration passes through byte for byte. Anything else has its
// "<" escaped and is then treated as text, so in "x <!-- unclosed" the two hyphens become a dash.
// Several rows start with "x " because a line opening with such a construct would be an HTML
// block, without the paragraph that the match expects.
TEST(InlineRules, RawHtml) {
  ExpectRenders(
      {
          {"<a href=\"x\" b='y' c=z d>t</a>", "<a href=\"x\" b='y' c=z d>t</a>"},
          {"<br/> <x-y\nz=1 />", "<br/> <x-y\nz=1 />"},
          {"x <!-- a -- b --> <!--> <!--->", "x <!-- a -- b --> <!--> <!--->"},
          {"x <?php echo 1; ?> <!DOCTYPE html> <![CDATA[ <x> ]]>",
           "x <?php echo 1; ?> <!DOCTYPE html> <![CDATA[ <x> ]]>"},
          {"<33> <__> <a h=\"x> </a b>", "&lt;33&gt; &lt;__&gt; &lt;a h=&ldquo;x&gt; &lt;/a b&gt;"},
          {"x <!-- unclosed", "x &lt;!&ndash; unclosed"},
          {"*<span a=\"*\">*", "<em><span a=\"*\"></em>"},
      },
      Match::Paragraph);
}

// Code spans, raw tags and angle autolinks bind tighter than brackets: in "[a`](/x)`" the code
// span swallows the "](/x)", so no link forms. Links do not nest; the inner one wins and the outer
// brackets become text. A destination with spaces needs angle brackets and may not cross a line.
// In these rows the empty destination and those starting with a slash get no target, while "b c"
// and the http address do.
TEST(InlineRules, Links) {
  ExpectRenders(
      {
          {"[a](<b c>)", "<a href=\"b c\" target=\"_blank\">a</a>"},
          {"[a](<>)", "<a href=\"\">a</a>"},
          {"[a](/my uri)", "[a](/my uri)"},
          {"[a](<b\nc>)", "[a](<b\nc>)"},
          {"[a](/u \"t\") [b](/u 't') [c](/u (t))",
           "<a href=\"/u\" title=\"t\">a</a> <a href=\"/u\" title=\"t\">b</a> <a href=\"/u\" title=\"t\">c</a>"},
          {"[a](/u \"t)", "[a](/u &ldquo;t)"},
          {"[a](/u(b)c)", "<a href=\"/u(b)c\">a</a>"},
          {"[a]\n(/u)", "[a]\n(/u)"},
          {"[a [b](/c)](/d)", "[a <a href=\"/c\">b</a>](/d)"},
          {"[a [b [c](/x)]](/y)", "[a [b <a href=\"/x\">c</a>]](/y)"},
          {"[a [b] c](/x)", "<a href=\"/x\">a [b] c</a>"},
          {"[a](/x)](/y)", "<a href=\"/x\">a</a>](/y)"},
          {"*[a*](/x)", "*<a href=\"/x\">a*</a>"},
          {"[a`](/x)`", "[a<code>](/x)</code>"},
          {"[a<b c=\"](/x)\">", "[a<b c=\"](/x)\">"},
          {"[a<http://e.x/](u)>", "[a<a href=\"http://e.x/](u)\" target=\"_blank\">http://e.x/](u)</a>"},
          {"[see http://e.x](/u)", "<a href=\"/u\">see http://e.x</a>"},
      },
      Match::Paragraph);
}

// A bare address is left alone inside an anchor, whether raw HTML or a Markdown link, and the "--"
// in the first row stays as typed. Brackets that form no link do not stop it, and the address ends
// before the "]".
TEST(InlineRules, BareAutolinks) {
  ExpectRenders(
      {
          {"<a href=\"http://x.y\">http://x--y.z</a>", "<a href=\"http://x.y\">http://x--y.z</a>"},
          {"[http://a.b](/u) [x http://a.b]",
           "<a href=\"/u\">http://a.b</a> [x <a href=\"http://a.b\" target=\"_blank\">http://a.b</a>]"},
          {"*http://a.b/c_d_*", "<em><a href=\"http://a.b/c_d_\" target=\"_blank\">http://a.b/c_d_</a></em>"},
          {"see:http://a.b", "see:<a href=\"http://a.b\" target=\"_blank\">http://a.b</a>"},
      },
      Match::Paragraph);
}

// Labels match regardless of case and of the amount of white space, also beyond ASCII. They are
// compared as source text, so "[*foo* bar]" finds nothing. An unknown second label does not fall
// back to the first: "[foo bar][nope]" stays text. A failed inline part does fall back, as "[foo
// bar](not a link)" shows.
TEST(InlineRules, ReferenceLinks) {
  // The blank line ends the paragraph under test, so the definitions stay out of it and add
  // nothing to the output.
  const std::string refs = "\n\n[Foo  Bar]: /u \"T\"\n[\xC3\x9C]: /v\n";
  ExpectRenders(
      {
          {"[x][foo bar]", "<a href=\"/u\" title=\"T\">x</a>"},
          {"[x][FOO\nBAR]", "<a href=\"/u\" title=\"T\">x</a>"},
          {"[Foo Bar][]", "<a href=\"/u\" title=\"T\">Foo Bar</a>"},
          {"[foo BAR]", "<a href=\"/u\" title=\"T\">foo BAR</a>"},
          {"[\xC3\xBC]", "<a href=\"/v\">\xC3\xBC</a>"},
          {"[foo bar] [x]", "<a href=\"/u\" title=\"T\">foo bar</a> [x]"},
          {"[foo bar][nope]", "[foo bar][nope]"},
          {"[x][nope][foo bar]", "[x]<a href=\"/u\" title=\"T\">nope</a>"},
          {"[*foo* bar]", "[<em>foo</em> bar]"},
          {"[[foo bar]]", "[<a href=\"/u\" title=\"T\">foo bar</a>]"},
          {"[foo bar](not a link)", "<a href=\"/u\" title=\"T\">foo bar</a>(not a link)"},
      },
      Match::Paragraph, refs);
}

// The alt text is the source between the brackets, markers included. Unlike a link, an image
// accepts spaces in a bare destination, and link syntax in its description does not stop it from
// forming.
TEST(InlineRules, Images) {
  ExpectRenders(
      {
          {"![a *b* `c`](/x.png \"T\")", "<img src=\"/x.png\" alt=\"a *b* `c`\" title=\"T\" />"},
          {"![my photo](.attachments/my photo.jpg)", "<img src=\".attachments/my photo.jpg\" alt=\"my photo\" />"},
          {"![a](<b c.png>)", "<img src=\"b c.png\" alt=\"a\" />"},
          {"[![a](/i.png)](/x)", "<a href=\"/x\"><img src=\"/i.png\" alt=\"a\" /></a>"},
          {"![a [b](/c)](/d.png)", "<img src=\"/d.png\" alt=\"a [b](/c)\" />"},
          {"!\\[a](/x)", "![a](/x)"},
      },
      Match::Paragraph);
}

// Only ASCII punctuation can be escaped; before "a" or a non-ASCII letter the backslash stays. An
// escaped or referenced character is plain text: "&#42;" opens no emphasis and escaped hyphens
// make no dash. 1234567 lies above the last code point, 1114111, and gives the replacement
// character, while eight decimal or seven hex digits are too many and the reference stays text.
TEST(InlineRules, EscapesAndReferences) {
  ExpectRenders(
      {
          {"\\!\\\"\\#\\$\\%\\&\\'\\(\\)\\*\\+\\,\\-\\.\\/\\:\\;\\<\\=\\>\\?\\@\\[\\\\\\]\\^\\_\\`\\{\\|\\}\\~",
           "!&quot;#$%&amp;'()*+,-./:;&lt;=&gt;?@[\\]^_`{|}~"},
          {"\\a \\\xC3\xA4", "\\a \\\xC3\xA4"},
          {"\\-\\- \\.\\.\\. \\\"q\\\"", "-- ... &quot;q&quot;"},
          {"\\*a\\* \\[b](/c)", "*a* [b](/c)"},
          {"`\\*` <a href=\"\\*\">", "<code>\\*</code> <a href=\"\\*\">"},
          {"[a](/x\\)y \"t\\\"u\")", "<a href=\"/x)y\" title=\"t&quot;u\">a</a>"},
          {"[a](/f&ouml;o \"&auml;\")", "<a href=\"/f\xC3\xB6o\" title=\"\xC3\xA4\">a</a>"},
          {"&#1234567; &#12345678; &#x10FFFF; &#x1000000;",
           "\xEF\xBF\xBD &amp;#12345678; \xF4\x8F\xBF\xBF &amp;#x1000000;"},
          {"&#42;a&#42;", "*a*"},
      },
      Match::Paragraph);
}

// The first word of the info string becomes the class, with escapes and references decoded; "x" is
// dropped. A code block has no paragraph around it, hence the direct comparison.
TEST(InlineRules, EscapesAndReferencesInTheLanguageOfCode) {
  EXPECT_EQ(ToHTML("``` f\\+&ouml; x\ncode\n```"), "<pre><code class=\"language-f+\xC3\xB6\">code\n</code></pre>\n");
}

// Two trailing spaces or a backslash break the line, except at the end of the paragraph, and the
// next line loses its indentation. Inside code the same two spaces stay and the newline adds a
// third.
TEST(InlineRules, LineBreaks) {
  ExpectRenders(
      {
          {"a  \nb", "a<br>\nb"},
          {"a\\\nb", "a<br>\nb"},
          {"a  \n   b", "a<br>\nb"},
          {"a \nb", "a\nb"},
          {"a\n   b", "a\nb"},
          {"`a  \nb`", "<code>a   b</code>"},
          {"<a\nb=\"c  \nd\">", "<a\nb=\"c  \nd\">"},
          {"a  ", "a"},
      },
      Match::Paragraph);
}

}  // namespace
}  // namespace davsite::markdown
