/*
 * Pins the output layer that components render through: the buffer between components and the
 * final writer, the passing of child content through the context, and the escaping of text and
 * URLs. Tests look at the result from the sink's side, where RecordingWriter keeps the bytes and
 * the size of the writes that arrive, so both the content and the batching are checked. Status
 * values are unwrapped with ErrorOf, where nullptr stands for success. Each test builds its own
 * sinks and contexts, so the tests can run in any order.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "view_support.h"
#include "web/runtime/component.h"
#include "web/runtime/markup.h"
#include "web/runtime/writer.h"

namespace davsite::runtime {
namespace {

using viewtest::RecordingWriter;

// The wanted sizes follow from a 4096-byte buffer. In the overflow row 4000 + 200 = 4200 bytes, so
// 96 bytes of the second write fill the buffer and 104 wait for the flush. With 100 bytes pending,
// a 10000-byte write first gives 3996 bytes to fill the buffer, and the other 6004 go out in one
// piece rather than being cut to the buffer's size.
TEST(BufferedWriter, PassesOnFullBuffersAndTheRestOnFlush) {
  const struct {
    const char* what;
    std::vector<std::size_t> writes;
    std::vector<std::size_t> want;  // sizes the sink receives, flush included
  } cases[] = {
      {"nothing", {}, {}},
      {"empty write", {0}, {}},
      {"small writes gather", {10, 20, 30}, {60}},
      {"exactly full", {4096}, {4096}},
      {"overflow fills then flushes", {4000, 200}, {4096, 104}},
      {"large write on an empty buffer goes straight through", {10000}, {10000}},
      {"large write after pending bytes", {100, 10000}, {4096, 6004}},
      {"many chunks", std::vector<std::size_t>(100, 100), {4096, 4096, 1808}},
  };
  for (const auto& c : cases) {
    RecordingWriter sink;
    BufferedWriter b(sink);
    std::string sent;
    // Each write in a row is filled with a different byte, so the comparison of sink.out with sent
    // also catches chunks that arrive in the wrong order, which sizes alone would not show.
    char next = 'a';
    for (std::size_t n : c.writes) {
      const std::string chunk(n, next++);
      sent += chunk;
      ASSERT_EQ(platform::ErrorOf(b.Write(chunk)), nullptr) << c.what;
    }
    ASSERT_EQ(platform::ErrorOf(b.Flush()), nullptr) << c.what;
    EXPECT_EQ(sink.sizes, c.want) << c.what;
    EXPECT_EQ(sink.out, sent) << c.what;
  }
}

// The first write succeeds although the sink is already failing, because the short text stays in
// the buffer and the sink is not called until Flush. Callers therefore can't take a successful
// Write as proof of delivery and have to check the flush too.
TEST(BufferedWriter, FirstSinkErrorSticks) {
  const platform::error gone = platform::New("gone");
  RecordingWriter sink;
  sink.fail = gone;
  BufferedWriter b(sink);
  EXPECT_EQ(platform::ErrorOf(b.Write("held in the buffer")), nullptr);
  EXPECT_EQ(platform::ErrorOf(b.Flush()), gone);
  sink.fail = nullptr;  // the sink recovers; the buffer keeps reporting the failure
  EXPECT_EQ(platform::ErrorOf(b.Write("x")), gone);
  // 5000 bytes are more than the buffer holds, so this write would have to reach the recovered
  // sink if the stored error were not checked first.
  EXPECT_EQ(platform::ErrorOf(b.Write(std::string(5000, 'z'))), gone);
  EXPECT_EQ(platform::ErrorOf(b.Flush()), gone);
  // The text held when the flush failed is not sent later either, so a recovered sink doesn't
  // receive output with a gap in it.
  EXPECT_TRUE(sink.out.empty());
}

TEST(WithBuffer, SharesAnEnclosingBufferAndFlushesOnEveryOutcome) {
  const platform::error boom = platform::New("boom");
  const struct {
    const char* what;
    platform::error body_err;
    platform::error sink_err;
    platform::error want;
    const char* want_out;
  } cases[] = {
      {"success", nullptr, nullptr, nullptr, "<p>hi</p>"},
      {"body fails after writing", boom, nullptr, boom, "<p>hi</p>"},
      {"flush fails", nullptr, boom, boom, ""},
  };
  for (const auto& c : cases) {
    RecordingWriter sink;
    sink.fail = c.sink_err;
    // The outer call gets a plain writer and has to make a buffer; the inner call gets that
    // buffer. The text written by the inner body must reach the sink even when the body returns an
    // error afterwards, and a body error is what the caller gets when the flush itself succeeds.
    const platform::Status done = WithBuffer(sink, [&](BufferedWriter& outer) -> platform::Status {
      // A nested component gets the same buffer, not a new one.
      return WithBuffer(outer, [&](BufferedWriter& inner) -> platform::Status {
        EXPECT_EQ(&inner, &outer) << c.what;
        if (auto written = inner.Write("<p>hi</p>"); !written) return written;
        if (c.body_err) return platform::Fail(c.body_err);
        return platform::Ok();
      });
    });
    const platform::error err = platform::ErrorOf(done);
    EXPECT_EQ(err, c.want) << c.what;
    EXPECT_EQ(sink.out, c.want_out) << c.what;
    // The nine bytes arrive in one write. The bound is "at most one" because the row with the
    // failing sink delivers nothing.
    EXPECT_LE(sink.sizes.size(), 1u) << c.what;
  }
}

// TakeChildren returns the child component together with a context from which it has been removed.
// Rendering the child with children.ctx is what gives "[child]"; passing on the original context
// would let the child find itself and write "child-with-children".
TEST(Children, TakenOnceAndHiddenFromNestedComponents) {
  const auto ctx = platform::Context::Background();
  EXPECT_EQ(TakeChildren(ctx).component, nullptr);

  auto child = Func([](const platform::Context& c, Writer& w) -> platform::Status {
    // The child does not find itself as its own child content.
    return w.Write(TakeChildren(c).component ? "child-with-children" : "child");
  });
  auto parent = Func([](const platform::Context& c, Writer& w) -> platform::Status {
    const Children children = TakeChildren(c);
    if (auto written = w.Write("["); !written) return written;
    if (auto rendered = RenderOptional(children.component, children.ctx, w); !rendered) return rendered;
    return w.Write("]");
  });

  StringWriter with;
  ASSERT_EQ(platform::ErrorOf(parent->Render(WithChildren(ctx, child), with)), nullptr);
  EXPECT_EQ(with.out, "[child]");

  // Without children the component pointer is null, and RenderOptional treats that as nothing to
  // write, so a parent needs no check of its own.
  StringWriter without;
  ASSERT_EQ(platform::ErrorOf(parent->Render(ctx, without)), nullptr);
  EXPECT_EQ(without.out, "[]");
}

// Both quote characters are replaced, by numeric references, so the result fits in double-quoted
// and single-quoted attribute values. Slash, equals sign, percent sign and non-ASCII bytes pass
// through unchanged.
TEST(Markup, EscapesExactlyFiveCharacters) {
  StringWriter w;
  ASSERT_EQ(platform::ErrorOf(WriteEscaped(w, "a&b<c>d\"e'f/g=h%20 ü")), nullptr);
  EXPECT_EQ(w.out, "a&amp;b&lt;c&gt;d&#34;e&#39;f/g=h%20 ü");

  // Text with nothing to replace, and a replacement at either end or alone.
  const struct {
    const char* in;
    const char* want;
  } cases[] = {
      {"", ""},         {"plain /a?b=c ü", "plain /a?b=c ü"},
      {"&", "&amp;"},   {"<a", "&lt;a"},
      {"a'", "a&#39;"}, {"\"\"", "&#34;&#34;"},
  };
  for (const auto& c : cases) {
    StringWriter one;
    ASSERT_EQ(platform::ErrorOf(WriteEscaped(one, c.in)), nullptr);
    EXPECT_EQ(one.out, c.want) << c.in;
  }
}

// A scheme is whatever stands before the first ":" unless a "/" comes earlier: "/a:b" has no
// scheme and is kept, while ":nothing" has an empty one and is refused. Schemes are compared
// without regard to case and as a whole, so "httpx" does not pass for starting with "http".
TEST(Markup, SafeURLKeepsOnlyKnownSchemes) {
  const struct {
    const char* url;
    bool kept;
  } cases[] = {
      {"/de/about", true},
      {"", true},
      {"about", true},
      {"/a:b", true},
      {"./x:y", true},
      {"?q=a:b", false},  // no "/" before the ":", so "?q=a" counts as a scheme
      {"http://example.org", true},
      {"HTTPS://example.org", true},
      {"mailto:me@example.org", true},
      {"Tel:+49", true},
      {"ftp://x", true},
      {"ftps://x", true},
      {"javascript:alert(1)", false},
      {"JavaScript:alert(1)", false},
      {"data:text/html,x", false},
      {"httpx://x", false},
      {":nothing", false},
  };
  for (const auto& c : cases) {
    // A refused address is replaced as a whole by the constant, with none of the input left in it.
    EXPECT_EQ(SafeURL(c.url), c.kept ? std::string(c.url) : std::string(kUnsafeURL)) << c.url;
  }
}

}  // namespace
}  // namespace davsite::runtime
