// runtime: what every view builds on (components, the writer, markup helpers).
//
// Components: units of markup that write themselves to a Writer, given a request context.
//
// A component may carry child content, which its caller attaches to the context with
// WithChildren; the component takes it with TakeChildren, which also removes it from the
// context it passes on, so that nested components do not see their parent's children.
//
// Thread-safety: components are immutable; Render may run on many threads at once.
#pragma once

#include <functional>
#include <memory>

#include "platform/context.h"
#include "platform/errors.h"
#include "web/runtime/writer.h"

namespace davsite::runtime {

class Component {
 public:
  virtual ~Component() = default;
  // Writes the markup to w; returns the first error met. What was written stays written.
  virtual platform::Status Render(const platform::Context& ctx, Writer& w) const = 0;
};

using ComponentPtr = std::shared_ptr<const Component>;
using RenderFunc = std::function<platform::Status(const platform::Context&, Writer&)>;

// Returns a component whose Render calls fn.
ComponentPtr Func(RenderFunc fn);

// Returns ctx with children attached as the child content.
platform::Context WithChildren(const platform::Context& ctx, ComponentPtr children);

struct Children {
  ComponentPtr component;  // nullptr when there were none
  platform::Context ctx;   // the context without them
};
// Returns the child content of ctx and ctx with the child content removed.
Children TakeChildren(const platform::Context& ctx);

// Renders c into w; writes nothing and succeeds when c is nullptr.
platform::Status RenderOptional(const ComponentPtr& c, const platform::Context& ctx, Writer& w);

}  // namespace davsite::runtime
