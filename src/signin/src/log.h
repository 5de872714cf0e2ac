#pragma once
// One sign-in diagnostic line on standard error: "[velto-signin] " + text + "\n".

#include <string_view>

namespace signin::detail {

void log_line(std::string_view text);

}  // namespace signin::detail
