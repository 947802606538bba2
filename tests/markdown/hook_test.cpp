// The render hook contract: called on entering and leaving every node, in document order;
// a handled call writes nothing for the node; SkipChildren skips the children but still
// leaves the node; Terminate stops the walk. Image nodes can be rewritten before they are
// written.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "markdown/markdown.h"

namespace davsite::markdown {
namespace {

// Exercises the callback that ToHTML and RenderHTML accept, and the tree that Parse returns. The
// hook gets the output so far, the current node and a flag for entering or leaving; its result
// says how the walk goes on and whether the hook has dealt with the node itself. An empty result
// goes on and leaves the writing to the renderer. The later tests change a parsed tree by hand and
// render from several threads, checking that no document affects another.
TEST(RenderHook, VisitsEveryNodeOnEnteringAndLeaving) {
  Document doc = Parse("# T\n\nA *b* ![i](x.png)");
  std::vector<std::string> calls;
  RenderHTML(doc, [&](std::string&, Node& n, bool entering) -> HookResult {
    calls.push_back(std::string(entering ? "+" : "-") + std::string(KindName(n.kind)));
    return {};
  });
  // Text has no children but still gets both calls, and an image's description is a Text child of
  // the image.
  std::vector<std::string> want = {"+Document", "+Heading", "+Text", "-Text",  "-Heading",   "+Paragraph", "+Text",
                                   "-Text",     "+Emph",    "+Text", "-Text",  "-Emph",      "+Text",      "-Text",
                                   "+Image",    "+Text",    "-Text", "-Image", "-Paragraph", "-Document"};
  EXPECT_EQ(calls, want);
}

// What the hook appends lands in document order, "[" before the children and "]" after them.
// Handling the Emph node does not cover its child: b gets an empty result and is written as usual.
TEST(RenderHook, HandledCallsWriteNothingForTheNode) {
  std::string html = ToHTML("a *b* c", [](std::string& out, Node& n, bool entering) -> HookResult {
    if (n.kind != NodeKind::Emph) return {};
    out += entering ? "[" : "]";
    return {WalkStatus::GoToNext, true};
  });
  EXPECT_EQ(html, "<p>a [b] c</p>\n");
}

// The node is not marked as handled, so the renderer writes both link tags, with nothing in
// between.
TEST(RenderHook, SkipChildrenStillLeavesTheNode) {
  std::string html = ToHTML("a [link *text*](/x) b", [](std::string&, Node& n, bool entering) -> HookResult {
    if (n.kind == NodeKind::Link && entering) return {WalkStatus::SkipChildren, false};
    return {};
  });
  EXPECT_EQ(html, "<p>a <a href=\"/x\"></a> b</p>\n");
}

TEST(RenderHook, TerminateStopsTheWalk) {
  int after = 0;
  bool stopped = false;
  std::string html = ToHTML("one\n\n# stop\n\nthree", [&](std::string&, Node& n, bool) -> HookResult {
    // Tested before stopped is set below, so the terminating call itself is not counted, only
    // calls after it.
    if (stopped) ++after;
    if (n.kind == NodeKind::Heading) {
      stopped = true;
      return {WalkStatus::Terminate, true};
    }
    return {};
  });
  EXPECT_EQ(html, "<p>one</p>\n");
  EXPECT_EQ(after, 0);
}

// Attributes set by a hook go in front of src exactly as given, so the hook must do its own
// escaping; the destination is escaped by the renderer.
TEST(RenderHook, ImageAttributesComeFirstAndUnescaped) {
  std::string html = ToHTML("![A \"b\"](pic.jpg \"T\")", [](std::string&, Node& n, bool entering) -> HookResult {
    if (n.kind == NodeKind::Image && entering) {
      n.attrs() = {{"srcset", "/i?w=1&x 1w"}};
      n.destination() = "/images/p&q";
    }
    return {};
  });
  EXPECT_EQ(html,
            "<p><img srcset=\"/i?w=1&x 1w\" src=\"/images/p&amp;q\" alt=\"A &ldquo;b&rdquo;\" "
            "title=\"T\" /></p>\n");
}

TEST(Parse, DocumentsAreIndependentAndTheTreeIsExposed) {
  Document a = Parse("[l](/x \"t\")");
  Document b = Parse("![i](y)");
  Node* link = a.root().first_child->first_child;
  // ASSERT ends the test here if the node is not a link, before the link's destination and title
  // are read.
  ASSERT_EQ(link->kind, NodeKind::Link);
  EXPECT_EQ(link->destination(), "/x");
  EXPECT_EQ(link->title(), "t");
  // The change goes into the tree of a, so the next rendering of a shows it and b stays as it was.
  link->destination() = "/changed";
  EXPECT_EQ(RenderHTML(a), "<p><a href=\"/changed\" title=\"t\">l</a></p>\n");
  EXPECT_EQ(RenderHTML(b), "<p><img src=\"y\" alt=\"i\" /></p>\n");
  // Rendering twice gives the same ids: uniqueness is per rendering.
  Document h = Parse("# A\n# A");
  EXPECT_EQ(RenderHTML(h), RenderHTML(h));
}

TEST(Parse, ThreadsRenderIndependently) {
  std::string md;
  for (int i = 0; i < 200; ++i) md += "# Title\n\n\"Quote\" *em* [l](x) 1/2\n\n- a\n- b\n\n";
  const std::string want = ToHTML(md);
  std::vector<std::string> got(8);
  std::vector<std::thread> threads;
  for (size_t t = 0; t < got.size(); ++t) {
    threads.emplace_back([&, t] {
      // Each thread writes only its own slot, and the vector is not resized meanwhile, so no lock
      // is needed. t is captured by value because the loop goes on changing it.
      for (int k = 0; k < 20; ++k) got[t] = ToHTML(md);
    });
  }
  // Joining first makes the results complete and visible before they are compared.
  for (std::thread& th : threads) th.join();
  for (const std::string& g : got) EXPECT_EQ(g, want);
}

}  // namespace
}  // namespace davsite::markdown
