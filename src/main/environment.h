#pragma once
// Reading the process environment as UTF-8 text.

#include <optional>
#include <string>

namespace shell {

// The variable's value; nullopt when it is unset or its value is not valid UTF-8.
std::optional<std::string> env_text(const char* name);

}  // namespace shell
