/*
 * Builds error values and searches their chains of causes by pointer identity, not by text.
 */
#include "platform/errors.h"

namespace davsite::platform {

error New(std::string text) { return std::make_shared<const ErrorValue>(std::move(text)); }

std::string Text(const error& err) { return err ? err->Error() : "<nil>"; }

error Wrap(std::string_view format_with_w, const error& cause) {
  std::string text;
  const auto pos = format_with_w.find("{w}");
  if (pos == std::string_view::npos) {
    text.assign(format_with_w);
  } else {
    text.assign(format_with_w.substr(0, pos));
    text += Text(cause);
    // Skips the three characters of the first "{w}"; a later one stays in the text as it is.
    text.append(format_with_w.substr(pos + 3));
  }
  return std::make_shared<const ErrorValue>(std::move(text), cause);
}

// A null err gives false even when target is null too, as the loop never runs.
bool Is(const error& err, const error& target) {
  for (error e = err; e; e = e->Unwrap()) {
    if (e == target) return true;
  }
  return false;
}

std::string ExceptionText(std::exception_ptr e) noexcept {
  try {
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& ex) {
      return ex.what();
    } catch (...) {}
    return "unknown exception";
  } catch (...) {
    return {};  // copying the text failed: out of memory
  }
}

}  // namespace davsite::platform
