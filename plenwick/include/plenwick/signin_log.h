#pragma once
// The sign-in diagnostics: one line on standard error, "[velto-signin] " + text + "\n".
//
// Thread safety: lines written by different threads never interleave.

#include <string_view>

namespace plenwick {

inline constexpr std::string_view SIGNIN_LOG_PREFIX = "[velto-signin] ";

void signin_log(std::string_view text);

}  // namespace plenwick
