// The site's Markdown engine: Parse turns UTF-8 text into a Document tree, RenderHTML
// writes a tree as an HTML fragment, calling an optional hook on entering and on leaving
// every node, and ToHTML does both.
//
// Every call is independent and keeps no state between calls, so any number of threads may
// parse and render at once (each on its own Document). No exception leaves these functions:
// input of any kind, valid Markdown or not, yields some fragment.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "markdown/node.h"

namespace davsite::markdown {

// What the walk does after a hook call (or after rendering a node).
enum class WalkStatus {
  GoToNext,      // go on: into the children on entering, to the next node on leaving
  SkipChildren,  // on entering: skip the children; the node is still left (hook called)
  Terminate,     // stop the walk at once; nothing more is written or called
};

struct HookResult {
  WalkStatus status = WalkStatus::GoToNext;
  // When set the renderer writes nothing for this call; when clear it renders the node
  // normally, after whatever changes the hook made to it.
  bool handled = false;
};

// Called with the output so far, the node and whether the walk enters or leaves it. The
// hook may append to out and may change the node (an image's destination, title and
// attrs, say) before the renderer reads it.
using RenderHook = std::function<HookResult(std::string& out, Node& node, bool entering)>;

// Parses markdown (any bytes; CR and CR LF read as LF) into a tree.
Document Parse(std::string_view markdown);

// Renders the tree under node (a whole document when node is its root) as HTML.
std::string RenderHTML(Node& node, const RenderHook& hook = {});
std::string RenderHTML(Document& doc, const RenderHook& hook = {});

// Parse and RenderHTML in one call.
std::string ToHTML(std::string_view markdown, const RenderHook& hook = {});

}  // namespace davsite::markdown
