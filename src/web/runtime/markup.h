// Helpers for writing markup: escaping, the safe-URL test for href values, and a writer of
// markup pieces that stops at the first error.
//
// Thread-safety: the functions are pure; a MarkupWriter belongs to one rendering.
#pragma once

#include <string>
#include <string_view>

#include "platform/context.h"
#include "platform/errors.h"
#include "web/runtime/component.h"
#include "web/runtime/writer.h"

namespace davsite::runtime {

// The inert URL that replaces an href value with an unsafe scheme.
inline constexpr std::string_view kUnsafeURL = "about:invalid#unsafe-url";

// Writes s with "&", "<", ">", '"' and "'" replaced by "&amp;", "&lt;", "&gt;", "&#34;"
// and "&#39;".
platform::Status WriteEscaped(Writer& w, std::string_view s);

// Returns url unchanged when it has no scheme (no ":", or a "/" before the first ":") or
// its scheme is, in any case, http, https, mailto, tel, ftp or ftps; else kUnsafeURL.
std::string SafeURL(std::string_view url);

// Writes the pieces of a component's markup to one writer and keeps the first error: once
// a write has failed nothing more is written.
class MarkupWriter {
 public:
  explicit MarkupWriter(Writer& w) : w_(w) {}
  // Writes s as it stands.
  void Raw(std::string_view s) {
    if (!err_) err_ = platform::ErrorOf(w_.Write(s));
  }
  // Writes s escaped.
  void Text(std::string_view s) {
    if (!err_) err_ = platform::ErrorOf(WriteEscaped(w_, s));
  }
  // Writes url escaped, or kUnsafeURL in its place when its scheme is unsafe.
  void Href(std::string_view url) { Text(SafeURL(url)); }
  // Renders c with ctx; nothing when c is nullptr.
  void Render(const ComponentPtr& c, const platform::Context& ctx);
  // Success, or the first failure met.
  platform::Status Done() const {
    if (err_) return platform::Fail(err_);
    return platform::Ok();
  }

 private:
  Writer& w_;
  platform::error err_;  // the first error met, nullptr while every write succeeded
};

}  // namespace davsite::runtime
