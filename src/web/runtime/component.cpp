#include "web/runtime/component.h"

#include <utility>

namespace davsite::runtime {
namespace {

class FuncComponent final : public Component {
 public:
  explicit FuncComponent(RenderFunc fn) : fn_(std::move(fn)) {}
  platform::Status Render(const platform::Context& ctx, Writer& w) const override { return fn_(ctx, w); }

 private:
  RenderFunc fn_;
};

// The private key of the child content; its address is the key.
enum class ctxKey : int { children = 0 };
constexpr ctxKey kChildren = ctxKey::children;

}  // namespace

ComponentPtr Func(RenderFunc fn) { return std::make_shared<const FuncComponent>(std::move(fn)); }

platform::Context WithChildren(const platform::Context& ctx, ComponentPtr children) {
  return ctx.WithValue(&kChildren, std::move(children));
}

Children TakeChildren(const platform::Context& ctx) {
  const std::any* value = ctx.Value(&kChildren);
  const auto* children = value ? std::any_cast<ComponentPtr>(value) : nullptr;
  if (children == nullptr || *children == nullptr) return {nullptr, ctx};
  // Shadow the value with an empty one: contexts are immutable chains.
  return {*children, ctx.WithValue(&kChildren, ComponentPtr{})};
}

platform::Status RenderOptional(const ComponentPtr& c, const platform::Context& ctx, Writer& w) {
  return c ? c->Render(ctx, w) : platform::Ok();
}

}  // namespace davsite::runtime
