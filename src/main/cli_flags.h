#pragma once
// The two command-line modes, chosen from the process arguments before anything else runs.

#include <string>
#include <string_view>
#include <vector>

namespace shell {

inline constexpr std::string_view SIGNIN_STATE_FLAG = "--velto-signin-state";
inline constexpr std::string_view SIGNOUT_FLAG = "--velto-signout";

enum class CliMode { Window, SigninState, Signout };

// A flag matches only a whole argument, in any position (the program path included); the
// state flag wins over the sign-out flag.
CliMode match_cli_flags(const std::vector<std::string>& args);

// Runs a command-line mode and exits the process with its status.
[[noreturn]] void run_cli_mode(CliMode mode);

}  // namespace shell
