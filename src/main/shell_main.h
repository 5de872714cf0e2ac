#pragma once
// The program's entry: the command-line modes, or the window mode until the event loop ends.

namespace shell {

// Never returns: every path ends the process.
[[noreturn]] void shell_main();

}  // namespace shell
