#pragma once
// The command-line sign-in modes: report or end the shared sign-in without a window. Each
// writes exactly one line and gives the process's exit status. They build no application
// context, start no framework and leave the WebKit variables alone.

#include <cstdio>
#include <string_view>

namespace signin {

inline constexpr int CLI_OK = 0;
inline constexpr int CLI_SIGNOUT_FAILED = 2;

// "shared sign-in: signed in" or "shared sign-in: signed out" on out; always CLI_OK.
int run_signin_state_mode(std::FILE* out);

// Signs out everywhere: "shared sign-in: signed out (record removed|no record)" on out and
// CLI_OK, or "shared sign-in: sign-out failed (busy|no-vault)" on err and CLI_SIGNOUT_FAILED.
int run_signout_mode(std::FILE* out, std::FILE* err);

// Writes text and a line feed and flushes; false when the stream took less.
bool write_line(std::FILE* stream, std::string_view text);

}  // namespace signin
