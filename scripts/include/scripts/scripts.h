#pragma once
// The page scripts, compiled in from scripts/*.js. Both texts are constant data that live for
// the whole process; thread-safe to read from anywhere.

#include <string_view>

namespace scripts {

// The page API (window.__SHELL__): the framework injects it into every webview's top frame
// at document start, before the program's own initialisation scripts. It holds the text
// "__SHELL_INVOKE_KEY__" exactly once, where a JavaScript expression is expected; the
// framework replaces it with a JSON string literal of the per-process invoke key.
extern const std::string_view PAGE_API_SCRIPT;

// The desktop bridge, a blank line, then the launcher scope guard, with the compiled-in
// service domain. The shell's init-script builders append it to their prelude unchanged.
extern const std::string_view BRIDGE_SCRIPT;

}  // namespace scripts
