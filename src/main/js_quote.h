#pragma once
// The one way in which native text becomes part of page script source.

#include <string>
#include <string_view>

namespace shell {

// The text as a double-quoted JavaScript string literal that evaluates to the same text.
// Control, format, separator, private-use, unassigned and combining characters are written
// as \u{hex}, so the literal never holds a character that could end the line or change how
// its neighbours render. Ill-formed UTF-8 is written as U+FFFD.
std::string quote_js_string(std::string_view text);

}  // namespace shell
