// JSON text helpers.
//
// Thread-safety: pure functions.
#pragma once

#include <string>
#include <string_view>

namespace davsite::platform::json {

// Appends s as a JSON string literal (with the quotes) to out. "<", ">" and "&" are written
// as \u003c, \u003e and \u0026, U+2028 and U+2029 as escapes, and invalid UTF-8 as U+FFFD,
// so the text is safe inside HTML as well.
void AppendString(std::string& out, std::string_view s);
// Returns s as a JSON string literal.
std::string Quote(std::string_view s);

}  // namespace davsite::platform::json
