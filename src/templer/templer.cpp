/*
 * Carries the request path through the context: Middleware stores it on the way in and Path reads
 * it back.
 */
#include "templer/templer.h"

#include "platform/log.h"

namespace davsite::templer {
namespace {

// The private key type of the request-path value; its one value is 0.
enum class ctxKey : int { requestPath = 0 };
// The address of this constant is the context key, not its value, so Middleware and Path must both
// use this one object.
constexpr ctxKey kRequestPath = ctxKey::requestPath;

}  // namespace

platform::http::Handler Middleware(platform::http::Handler next) {
  return [next = std::move(next)](platform::http::ResponseWriter& w, platform::http::Request& r) {
    r.ctx = r.ctx.WithValue(&kRequestPath, r.path);
    next(w, r);
  };
}

std::string Path(const platform::Context& ctx) {
  const std::any* value = ctx.Value(&kRequestPath);
  // The pointer form of any_cast yields null on a type mismatch instead of throwing.
  const auto* path = value ? std::any_cast<std::string>(value) : nullptr;
  if (path == nullptr) {
    platform::log::Error("could not extract request path from context");
    return "";
  }
  return path->starts_with('/') ? path->substr(1) : *path;
}

}  // namespace davsite::templer
