#pragma once
// The sign-in diagnostics of this layer go through the sign-in package's one writer.

#include <string_view>

#include <plenwick/signin_log.h>

namespace signin::detail {

inline void log_line(std::string_view text) { plenwick::signin_log(text); }

}  // namespace signin::detail
